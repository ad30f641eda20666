// Seams of the framework for tests: message boxes, the common file dialogs, the folder browser
// and free disk space. While a seam is switched on, nothing is shown: answers come from a script
// and every request is recorded. Switched off (the default), the real Windows calls run.
#pragma once
#include "afxwin.h"

#include <functional>
#include <vector>

namespace orvfw {

struct MessageBoxRecord {
    HWND hOwner;
    CString text;
    CString caption;
    UINT type;       // MB_* flags as passed
    UINT nIDPrompt;  // string id of the text, when the caller named one (0 otherwise)
    int answer;      // what the seam answered
};

class MessageBoxSeam {
public:
    // Unscripted boxes answer with their default button (MB_DEFBUTTONn of the button set).
    static void Enable();
    static void Disable();
    static bool IsEnabled();
    // Answers for a string id, used in order; the last one repeats. A box matches an id when the
    // caller named it, or when the box's text contains that string's text.
    static void Script(UINT nIDPrompt, int answer);
    static void ScriptNext(int answer);  // for the next box whatever its text
    // What a user does while a box of that string id (matched as for Script) is up, before it is
    // answered: swaps a disc, removes a file. Run in order, each once, outside the seam's lock.
    static void OnShow(UINT nIDPrompt, std::function<void()> action);
    static std::vector<MessageBoxRecord> Records();
    // Boxes whose caller named that string id stay open once recorded, until Release:
    // a test can act while a box is up on another thread. Clear also releases them.
    static void Hold(UINT nIDPrompt);
    static void Release();
    static int OpenCount();              // boxes being held open now
    static void Clear();                 // script, actions, records and holds
    static int Answer(HWND hOwner, LPCWSTR text, LPCWSTR caption, UINT type, UINT nIDPrompt);
};

struct FileDialogRecord {
    BOOL bOpen;
    CString filter;   // as given by the caller ('|' separated)
    CString defExt;
    CString fileName; // initial name
    CString title;
    CString initialDir;
    DWORD flags;
    DWORD nMaxFile;   // the name buffer's size as the caller stated it
};

class FileDialogSeam {
public:
    static void Enable();
    static void Disable();
    static bool IsEnabled();
    // Next answer: IDOK with the chosen paths (one, or several for a multiple selection) or IDCANCEL;
    // nFilterIndex (1-based) is the file type chosen, 0 leaves the caller's.
    static void Script(int result, const std::vector<CString>& paths = {}, DWORD nFilterIndex = 0);
    static std::vector<FileDialogRecord> Records();
    static void Clear();
    // Used by CFileDialog: returns FALSE when the seam is off.
    static BOOL Take(const FileDialogRecord& rec, int& result, std::vector<CString>& paths, DWORD* pFilterIndex = nullptr);
};

struct FolderBrowserRecord {
    HWND hOwner;
    UINT flags;
    CString title;
    CString initialFolder;
};

class FolderBrowserSeam {
public:
    static void Enable();
    static void Disable();
    static bool IsEnabled();
    static void Script(int result, LPCWSTR path = L"");
    static std::vector<FolderBrowserRecord> Records();
    static void Clear();
    static BOOL Take(const FolderBrowserRecord& rec, int& result, CString& path);
};

class DiskSpaceSeam {
public:
    static void Enable();
    static void Disable();
    static bool IsEnabled();
    // Paths that begin with prefix (case-insensitive, longest prefix wins) report these figures;
    // ok FALSE makes the query fail with lastError. Unscripted paths fail with ERROR_PATH_NOT_FOUND.
    static void Script(LPCWSTR prefix, ULONGLONG freeToCaller, ULONGLONG total, ULONGLONG totalFree,
                       BOOL ok = TRUE, DWORD lastError = ERROR_NOT_READY);
    static std::vector<CString> Queries();
    static void Clear();
    static BOOL Take(LPCWSTR path, BOOL& ok, ULONGLONG& freeToCaller, ULONGLONG& total, ULONGLONG& totalFree, DWORD& err);
};

// Switches all four seams on (or off) at once, for GUI tests that must never block.
void EnableTestSeams(bool on = true);

}  // namespace orvfw
