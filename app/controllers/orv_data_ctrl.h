// The controller of the data-disc mode: it owns the engine's compilation that the target pane
// shows, wraps the engine's data-disc calls for the document, runs the dialogs of the long
// operations and keeps the options of the next recording. When the target drive changes it
// starts a new compilation and imports the last session of an appendable disc, holding that
// drive open (the base's kept handle) until the recording or a reset.
#pragma once
#include "afxcoll.h"
#include "controllers/orv_ctrl.h"

class CORVDataCtrl : public CORVCtrl {
public:
    CORVDataCtrl();
    // Resets (as ResetDataDisc).
    ~CORVDataCtrl() override;

    // Tree and labels. Node handles are null or all-ones when invalid.
    HDATADISKFILE GetRoot();
    HDATADISKFILE GetParent(HDATADISKFILE hNode);
    HDATADISKFILE GetChild(HDATADISKFILE hNode);
    HDATADISKFILE GetNext(HDATADISKFILE hNode);
    DWORD GetFindData(HDATADISKFILE hNode, WIN32_FIND_DATAW* pFindData);
    // pszBuffer holds MAX_PATH wide characters.
    BOOL GetDiscPath(HDATADISKFILE hNode, LPWSTR pszBuffer);
    // pszBuffer holds cchBuffer wide characters: MAX_PATH + 1 takes the longest source path.
    BOOL GetSourcePath(HDATADISKFILE hNode, LPWSTR pszBuffer, int cchBuffer = MAX_PATH + 1);
    HDATADISKFILE FindFullPath(LPCWSTR pszDiscPath);
    HDATADISKFILE FindChild(HDATADISKFILE hParent, LPCWSTR pszName);
    HDATADISKFILE CreateFolder(HDATADISKFILE hParent, LPCWSTR pszName);
    // The node, all-ones when the engine refused the name, 0 for bad arguments.
    HDATADISKFILE Rename(HDATADISKFILE hNode, const CString& strName);
    BOOL Move(HDATADISKFILE hNode, HDATADISKFILE hTarget);
    BOOL Delete(HDATADISKFILE hNode);
    // pszBuffer holds 33 wide characters.
    BOOL GetVolumeLabel(LPWSTR pszBuffer);
    BOOL SetVolumeLabel(LPCWSTR pszLabel);
    ULONGLONG GetDataDiscSize();

    // Options.
    BOOL SetFileSystem(int nSelector);
    BOOL SetDataMode(int nMode);
    BOOL SetWriteMethod(int nMethod);
    BOOL SetCompareMode(int nMode);
    // Blocks the recording adds to the compilation for the target medium.
    int GetExtraBlocks();

    // Boot image. nWhich 0: any image loaded; 1: loaded from a file.
    BOOL IsBootImage(int nWhich);
    // nChoice: the string id of the bootable-disc setting.
    BOOL ReadBootImageFile(LPCWSTR pszPath, int nChoice, DWORD dwValue);
    BOOL ReadBootImageDrive(int nUnused, int nFloppyDrive);
    BOOL CreateBootImageEntry(LPCWSTR pszName);
    BOOL SaveBootImage(LPCWSTR pszPath);
    BOOL DeleteBootImage();

    // Long operations. pItems: source path -> disc path.
    BOOL AddItems(CMapStringToString* pItems);
    BOOL SaveProject(LPCWSTR pszPath);
    int LoadProject(LPCWSTR pszPath);
    BOOL ImportDiscSession();
    BOOL WriteDataDisc();
    BOOL ResetDataDisc();
    // nDrive -1: keep the current target drive.
    BOOL RecreateDataDisc(int nDrive);

    int m_nCompareMode;     // 0: no comparison after recording
    int m_nWriteMethod;     // ORV_WRITE_* of the next recording
    DWORD m_dwFreeBlocks;   // of the target medium when the compilation was made
    HDATADISK m_hDataDisk;  // the compilation, null when none

private:
    static bool IsValid(const void* h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Report(int nLine, DWORD dwCategory, DWORD dwLastError = ::GetLastError());
    void CloseKeptDrive();
    DWORD WaitForMount(int nDrive);
    int CompareRecordedDisc(int nDrive);
};
