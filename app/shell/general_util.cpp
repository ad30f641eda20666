/*
 * Turns raw values from Windows and the shell, such as tick counts, device broadcasts, paths and
 * media bits, into the answers the rest of the program asks for. Nothing here keeps state between
 * calls; each function works from its arguments and from what the system reports at that moment.
 * Failures come back as a neutral value such as NULL, 0, FALSE or an empty string, and
 * GetFreeDiskSpace also raises an error report when an argument is missing. Shell interfaces
 * obtained inside a function are released before it returns, while the list from PathToItemIdList
 * passes to the caller.
 */
#include "shell/general_util.h"

#include "afxdlgs.h"
#include "resource.h"
#include "shell/error_object.h"
#include "shell/kelvas_doc.h"

#include <vector>

#include <dbt.h>
#include <shlwapi.h>

CKelvasDoc* GetAppDocument()
{
    CWinApp* app = AfxGetApp();
    if (!app) return nullptr;
    POSITION pos = app->GetFirstDocTemplatePosition();
    CDocTemplate* tmpl = pos ? app->GetNextDocTemplate(pos) : nullptr;
    if (!tmpl) return nullptr;
    POSITION docPos = tmpl->GetFirstDocPosition();
    CDocument* doc = docPos ? tmpl->GetNextDoc(docPos) : nullptr;
    // The cast gives NULL both for a missing document and for one of another class, so neither
    // needs a test of its own.
    return DYNAMIC_DOWNCAST(CKelvasDoc, doc);
}

CString FormatElapsedTime(DWORD startTick, DWORD endTick)
{
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x00000100 it
    // gives 0x200, which is 512 ms.
    DWORD elapsed = endTick - startTick;
    CString text;
    text.LoadString(IDS_ELAPSED_TIME);
    // Whole days are dropped, so 25 hours show as 1. An elapsed time of 3,725,000 ms gives 1, 2
    // and 5 and reads "1:02:05"; with zero hours the first part is left out.
    unsigned hours = (unsigned)(elapsed / 3600000u % 24u);
    unsigned minutes = (unsigned)(elapsed / 60000u % 60u);
    unsigned seconds = (unsigned)(elapsed / 1000u % 60u);
    if (hours) text.AppendFormat(L"%d:", hours);
    text.AppendFormat(minutes > 9 ? L"%d:" : L"0%d:", minutes);
    text.AppendFormat(seconds > 9 ? L"%d" : L"0%d", seconds);
    return text;
}

int UnitMaskToDriveNumber(DWORD unitMask)
{
    // The scan runs upward from bit 0, so a mask of 0x18 (D and E) stops at bit 3 and returns 4.
    for (int i = 0; i < 26; ++i)
        if (unitMask & (1u << i)) return i + 1;
    return 0;
}

BOOL IsCdMediaArrival(WPARAM event, LPARAM data, int nDrive)
{
    if (event != DBT_DEVICEARRIVAL || data == 0)
        return FALSE;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype != DBT_DEVTYP_VOLUME)
        return FALSE;
    // The larger structure may be read only now that the header has named the device a volume;
    // other device types have a different layout behind the same header.
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data);
    const int number = UnitMaskToDriveNumber(volume->dbcv_unitmask);
    // Only the lowest letter of the mask is compared, so a broadcast covering several drives
    // counts for the first of them alone. The media flag separates a disc arriving from a drive
    // arriving.
    if (number == 0 || number != nDrive || !(volume->dbcv_flags & DBTF_MEDIA))
        return FALSE;
    // Four characters hold "D:\" and its terminator. PathBuildRootW counts from A = 0, hence the
    // number less one.
    wchar_t root[4] = {};
    ::PathBuildRootW(root, number - 1);
    return ::GetDriveTypeW(root) == DRIVE_CDROM;
}

ITEMIDLIST* PathToItemIdList(CString path)
{
    if (path.IsEmpty() || path.GetLength() >= 32000) return nullptr;
    IShellFolder* desktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&desktop)) || !desktop) return nullptr;
    ITEMIDLIST* pidl = nullptr;
    ULONG eaten = 0;
    // ParseDisplayName takes a writable string, which is why the path is a private copy and its
    // buffer is borrowed until ReleaseBuffer.
    HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, path.GetBuffer(), &eaten, &pidl, nullptr);
    path.ReleaseBuffer();
    desktop->Release();
    return SUCCEEDED(hr) ? pidl : nullptr;
}

int CGeneralUtil::AudioFileType(LPCWSTR path)
{
    if (!path) return 0;
    // Only the first 259 characters count, as they always have; the type is the extension of
    // the file name itself, not text found anywhere in the path ("x.wav\song.mp3" is MP3).
    CString text(path, (int)wcsnlen(path, 259));
    text.MakeLower();
    int slash = text.ReverseFind(L'\\');
    int fwd = text.ReverseFind(L'/');
    // The later of the two separators ends the folder part. With neither present slash stays -1,
    // and Mid(0) keeps the whole text.
    if (fwd > slash) slash = fwd;
    CString name = text.Mid(slash + 1);
    int dot = name.ReverseFind(L'.');
    if (dot < 0) return 0;
    // The dot stays in the extension because the table entries carry it; a name ending in a dot
    // yields "." and matches nothing.
    CString ext = name.Mid(dot);
    static const struct {
        const wchar_t* ext;
        int type;
    } types[] = {{L".wma", 1}, {L".wav", 2}, {L".mp3", 3}, {L".cda", 4}};
    for (const auto& t : types)
        if (ext == t.ext) return t.type;
    return 0;
}

LPCWSTR CGeneralUtil::TrackModeName(int trackType)
{
    switch (trackType) {
    case 1:
        return L"MODE1";
    case 2:
        return L"MODE2";
    case 3:
        return L"AUDIO";
    default:
        return L"*unknown*";
    }
}

LPCWSTR CGeneralUtil::MediaTypeName(DWORD mediaBit)
{
    // Expects exactly one bit: a combined mask such as 0x3 matches no case and gives "*unknown*".
    switch (mediaBit) {
    case 0x1: return L"CD-ROM";
    case 0x2: return L"CD-R";
    case 0x4: return L"CD-RW";
    case 0x8: return L"DVD-ROM";
    case 0x10: return L"DVD-R";
    case 0x20: return L"DVD-RAM";
    case 0x40:
    case 0x80: return L"DVD-RW";
    case 0x100: return L"DVD+RW";
    case 0x200: return L"DVD+R";
    case 0x400: return L"DDCD-ROM";
    case 0x800: return L"DDCD-R";
    case 0x1000: return L"DDCD-RW";
    case 0x2000: return L"DVD+R DL";
    case 0x4000: return L"DVD-R DL (Disc-at-Once)";
    case 0x8000: return L"DVD-R DL (Layer Jump)";
    case 0x10000: return L"HD DVD-ROM";
    case 0x20000: return L"HD DVD-R";
    case 0x80000: return L"HD DVD-R DL";
    default: return L"*unknown*";
    }
}

BOOL CGeneralUtil::IsNotSpecialFolder(const ITEMIDLIST* pidl)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&desktop)) || !desktop) return FALSE;
    IMalloc* malloc = nullptr;
    if (FAILED(::SHGetMalloc(&malloc)) || !malloc) {
        desktop->Release();
        return FALSE;
    }
    static const struct {
        int csidl;
        LPARAM flags;
    } specials[] = {
        {CSIDL_CONTROLS, (LPARAM)(SHCIDS_ALLFIELDS | SHCIDS_CANONICALONLY)},
        {CSIDL_BITBUCKET, (LPARAM)SHCIDS_ALLFIELDS},
        {CSIDL_INTERNET, (LPARAM)SHCIDS_ALLFIELDS},
    };
    BOOL result = TRUE;
    // The item must differ from all three folders. A folder that cannot be located ends the search
    // with FALSE, since the item could not be ruled out.
    for (const auto& s : specials) {
        ITEMIDLIST* location = nullptr;
        if (FAILED(::SHGetSpecialFolderLocation(nullptr, s.csidl, &location)) || !location) {
            result = FALSE;
            break;
        }
        HRESULT hr = desktop->CompareIDs(s.flags, pidl, location);
        // Freed before the result is judged, so that leaving the loop on a match leaks nothing.
        malloc->Free(location);
        if (HRESULT_CODE(hr) == 0) {
            result = FALSE;
            break;
        }
    }
    malloc->Release();
    desktop->Release();
    return result;
}

BOOL CGeneralUtil::HasDbcsLeadByte(CString text)
{
    // Test the ANSI bytes of the text: the low byte of a UTF-16 unit says nothing about them.
    if (text.IsEmpty()) return FALSE;
    int n = ::WideCharToMultiByte(CP_ACP, 0, text, text.GetLength(), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return FALSE;
    std::vector<char> bytes((size_t)n);
    ::WideCharToMultiByte(CP_ACP, 0, text, text.GetLength(), bytes.data(), n, nullptr, nullptr);
    // Testing bytes one at a time is enough: a trail byte that looks like a lead byte can only
    // come after a real lead byte, which has already returned TRUE.
    for (char c : bytes)
        if (::IsDBCSLeadByte((BYTE)c)) return TRUE;
    return FALSE;
}

BOOL CGeneralUtil::IsValidFileName(CString name)
{
    if (name.FindOneOf(L"\\?<>\"/:|*") >= 0) return FALSE;
    // Rejects each name that begins with two dots, not just the parent folder entry itself.
    if (name.Left(2) == L"..") return FALSE;
    static const wchar_t* reserved[] = {L"CON", L"AUX", L"PRN", L"NUL"};
    for (const wchar_t* r : reserved)
        if (name == r) return FALSE;
    for (const wchar_t* prefix : {L"COM", L"LPT"}) {
        for (wchar_t d = L'0'; d <= L'9'; ++d) {
            CString device = prefix;
            device += d;
            if (name == device) return FALSE;
        }
    }
    return TRUE;
}

CString CGeneralUtil::LocaleMapString(LPCWSTR text, DWORD flags)
{
    if (!text || !*text) return CString();
    int length = (int)wcslen(text);
    // Leaves room for mappings that lengthen the text: five characters get a buffer of 12. A
    // result that still does not fit makes the call return 0, and the caller gets an empty string.
    int capacity = 2 * (length + 1);
    std::vector<wchar_t> buffer;
    try {
        buffer.resize((size_t)capacity);
    } catch (...) {
        return CString();
    }
    // The terminator is mapped along with the text (length + 1), so the buffer can be read as a
    // string afterwards.
    int n = ::LCMapStringW(LOCALE_USER_DEFAULT, flags, text, length + 1, buffer.data(), capacity);
    if (n <= 0) return CString();
    return CString(buffer.data());
}

BOOL CGeneralUtil::GetFreeDiskSpace(LPCWSTR folder, ULONGLONG* freeBytes)
{
    if (!folder) {
        CErrorObject(ERRSRC_GENERAL_UTIL, 307, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    if (!freeBytes) {
        CErrorObject(ERRSRC_GENERAL_UTIL, 312, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return FALSE;
    }
    ULARGE_INTEGER available{}, total{}, totalFree{};
    // The caller's variable is written only after success and keeps its old value otherwise.
    if (!OrvGetDiskFreeSpaceEx(folder, &available, &total, &totalFree)) return FALSE;
    *freeBytes = available.QuadPart;
    return TRUE;
}
