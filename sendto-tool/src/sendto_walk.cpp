/*
 * Finds every user's SendTo folder by shell item ID lists and adds or removes three shortcuts
 * there. Walk cuts the current profile's part off the front of the current SendTo list, then puts
 * what is left behind each folder found beside that profile. Each result becomes a path that goes
 * to AddToFolder or RemoveFromFolder, with the current user's SendTo as the source of copies. A
 * failure during setup ends the run, while a failure in one profile is remembered and the walk
 * goes on. The lists made here come from the shell's IMalloc, so that object must outlive them.
 */
#include "sendto_walk.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <string>

namespace lnkpurge {
namespace {

const LPCWSTR kShortcutNames[] = {
    L"VORANTE Platterforge(Audio).lnk",
    L"VORANTE Platterforge(Data).lnk",
    L"VORANTE Platterforge(Image).lnk",
};

// A failure whose last error is 0 must still count as a failure.
DWORD LastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

// folder + "\" + name into a MAX_PATH buffer; a path that does not fit is refused, never cut.
bool JoinPath(LPCWSTR folder, LPCWSTR name, std::wstring* out) {
    std::wstring joined = folder;
    if (!joined.empty() && joined.back() != L'\\')
        joined += L'\\';
    joined += name;
    // MAX_PATH is 260 and counts the terminating null, so 259 characters pass and 260 are refused.
    // On refusal the caller's string is left untouched.
    if (joined.size() >= MAX_PATH)
        return false;
    *out = joined;
    return true;
}

// Item ID list helpers on the shell's allocator.
UINT IdListSize(LPCITEMIDLIST list) {
    // Null gives 0, while an empty list gives 2 for its terminator alone, which lets CopyIdList
    // tell the two apart. Items of 20 and 30 bytes give 52.
    if (!list)
        return 0;
    UINT size = 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(list);
    for (;;) {
        // Each cb counts its own two bytes as well as the data, so adding it lands on the next
        // item. A cb of 0 ends the list.
        USHORT cb = reinterpret_cast<const SHITEMID*>(p + size)->cb;
        if (cb == 0)
            break;
        size += cb;
    }
    return size + sizeof(USHORT);
}

LPITEMIDLIST AllocIdList(IMalloc* malloc, UINT size) {
    void* block = malloc->Alloc(size);
    // The zero fill matters: FindChildPart copies items without a terminator and relies on the
    // last two bytes already being 0.
    if (block)
        ZeroMemory(block, size);
    return static_cast<LPITEMIDLIST>(block);
}

LPITEMIDLIST JoinIdLists(IMalloc* malloc, LPCITEMIDLIST first, LPCITEMIDLIST second) {
    if (!first || !second)
        return nullptr;
    // The first list loses its terminator, or readers would stop before the second part. Lists of
    // 52 and 32 bytes join into 50 + 32 = 82. Both inputs stay with the caller, who also frees the
    // result.
    UINT firstSize = IdListSize(first) - sizeof(USHORT);
    UINT secondSize = IdListSize(second);
    LPITEMIDLIST joined = AllocIdList(malloc, firstSize + secondSize);
    if (!joined)
        return nullptr;
    CopyMemory(joined, first, firstSize);
    CopyMemory(reinterpret_cast<BYTE*>(joined) + firstSize, second, secondSize);
    return joined;
}

LPITEMIDLIST CopyIdList(IMalloc* malloc, LPCITEMIDLIST list) {
    UINT size = IdListSize(list);
    if (size == 0)
        return nullptr;
    LPITEMIDLIST copy = AllocIdList(malloc, size);
    if (copy)
        CopyMemory(copy, list, size);
    return copy;
}

// Shortens the list in place, turning a folder's list into its parent's. With items of 20 and 30
// bytes, offset runs 0, 20, 50 and last ends at 20; writing 0 there leaves only the first item.
// The block keeps its size, and an empty list is refused because it has no parent.
BOOL RemoveLastId(LPITEMIDLIST list) {
    if (!list || list->mkid.cb == 0)
        return FALSE;
    BYTE* p = reinterpret_cast<BYTE*>(list);
    UINT last = 0, offset = 0;
    for (;;) {
        USHORT cb = reinterpret_cast<SHITEMID*>(p + offset)->cb;
        if (cb == 0)
            break;
        last = offset;
        offset += cb;
    }
    reinterpret_cast<SHITEMID*>(p + last)->cb = 0;
    return TRUE;
}

// The part of child below parent, or null when child does not lie strictly below parent.
LPCITEMIDLIST FindChildPart(IMalloc* malloc, IShellFolder* desktop, LPCITEMIDLIST parent,
                            LPCITEMIDLIST child) {
    // Steps through both lists item by item, comparing depth only; the names are checked
    // afterwards. With a parent of 20 + 30 bytes and a child of 20 + 30 + 24, c stops at byte 50,
    // so the head takes 52 bytes and the result is the 24-byte item. The result points into child,
    // so it must not be freed and dies with that list.
    LPCITEMIDLIST p = parent;
    LPCITEMIDLIST c = child;
    while (p->mkid.cb != 0) {
        if (c->mkid.cb == 0)
            return nullptr;
        p = reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(p) + p->mkid.cb);
        c = reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(c) + c->mkid.cb);
    }
    if (c->mkid.cb == 0)
        return nullptr;  // the same folder, not one below it
    // The child's leading items, as deep as the parent, must name the same folder.
    UINT prefix = static_cast<UINT>(reinterpret_cast<const BYTE*>(c) - reinterpret_cast<const BYTE*>(child));
    LPITEMIDLIST head = AllocIdList(malloc, prefix + sizeof(USHORT));
    if (!head)
        return nullptr;
    CopyMemory(head, child, prefix);
    // The shell does the comparing because two lists can name one folder with different bytes. The
    // answer sits in the code part of the HRESULT, where 0 means equal, so SUCCEEDED alone would
    // not show a match.
    HRESULT hr = desktop->CompareIDs(SHCIDS_CANONICALONLY, parent, head);
    malloc->Free(head);
    if (FAILED(hr) || HRESULT_CODE(hr) != 0)
        return nullptr;
    return c;
}

// The file-system path of an absolute item ID list, with no length limit.
bool ParsingName(IShellFolder* desktop, LPCITEMIDLIST list, std::wstring* out) {
    STRRET name = {};
    if (FAILED(desktop->GetDisplayNameOf(list, SHGDN_FORPARSING, &name)))
        return false;
    LPWSTR text = nullptr;
    // StrRetToStrW needs the list too, since a STRRET may hold just an offset into it. The text it
    // allocates belongs to this function, which frees it after copying.
    if (FAILED(StrRetToStrW(&name, list, &text)) || !text)
        return false;
    *out = text;
    CoTaskMemFree(text);
    return true;
}

bool PathExists(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

template <typename T>
void Release(T*& object) {
    // Accepts null and clears the pointer, so Walk's cleanup can run whichever step it stopped at.
    if (object) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

Action ParseSwitch(LPCWSTR arg) {
    // "/A" and "/add" both give Add, while "A" and "-A" give None. For "/" alone, arg[1] is the
    // terminating null and falls to the default.
    if (!arg || arg[0] != L'/')
        return Action::None;
    switch (arg[1]) {
    case L'A':
    case L'a':
        return Action::Add;
    case L'R':
    case L'r':
        return Action::Remove;
    default:
        return Action::None;
    }
}

bool SameFolder(LPCWSTR a, LPCWSTR b) {
    auto normal = [](LPCWSTR path) {
        WCHAR full[MAX_PATH * 2];
        DWORD n = GetFullPathNameW(path, ARRAYSIZE(full), full, nullptr);
        // When the buffer is too small, GetFullPathNameW returns the size needed, so n must be
        // below the buffer size before full is used. Otherwise the path is compared as given.
        std::wstring s = (n > 0 && n < ARRAYSIZE(full)) ? std::wstring(full, n) : std::wstring(path);
        for (auto& ch : s)
            if (ch == L'/')
                ch = L'\\';
        // Stopping at three characters keeps the backslash of a root such as "C:\", which would
        // mean something else without it.
        while (s.size() > 3 && s.back() == L'\\')
            s.pop_back();
        return s;
    };
    std::wstring x = normal(a), y = normal(b);
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, x.c_str(), static_cast<int>(x.size()),
                          y.c_str(), static_cast<int>(y.size())) == CSTR_EQUAL;
}

DWORD AddToFolder(LPCWSTR sourceFolder, LPCWSTR folder) {
    // An existing folder is the normal case from Walk, which passes only paths it has found.
    if (!CreateDirectoryW(folder, nullptr)) {
        DWORD error = LastErrorOr(ERROR_PATH_NOT_FOUND);
        if (error != ERROR_ALREADY_EXISTS)
            return error;
    }
    for (LPCWSTR name : kShortcutNames) {
        std::wstring from, to;
        if (!JoinPath(sourceFolder, name, &from) || !JoinPath(folder, name, &to))
            return ERROR_FILENAME_EXCED_RANGE;
        // FALSE lets the copy replace a shortcut of the same name, so a repeated run refreshes it.
        // The first failure ends the loop, and copies already made stay.
        if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
            return LastErrorOr(ERROR_GEN_FAILURE);
    }
    return ERROR_SUCCESS;
}

DWORD RemoveFromFolder(LPCWSTR folder) {
    int deleted = 0;
    for (LPCWSTR name : kShortcutNames) {
        std::wstring path;
        if (!JoinPath(folder, name, &path))
            return ERROR_FILENAME_EXCED_RANGE;
        if (DeleteFileW(path.c_str())) {
            ++deleted;
            continue;
        }
        DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        // A missing shortcut is no error, so removal can be repeated or finish a partial set.
        // Another error returns at once and leaves the later names untried.
        if (error != ERROR_FILE_NOT_FOUND)
            return error;
    }
    // Only a folder this run emptied goes; one still holding the user's other items stays.
    if (deleted == 0)
        return ERROR_SUCCESS;
    if (!RemoveDirectoryW(folder)) {
        DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        // RemoveDirectoryW refuses a folder that still has entries, and that refusal counts as
        // success here.
        if (error != ERROR_DIR_NOT_EMPTY)
            return error;
    }
    return ERROR_SUCCESS;
}

DWORD Walk(Action action) {
    if (action == Action::None)
        return ERROR_SUCCESS;

    WCHAR sendTo[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, sendTo, CSIDL_SENDTO, FALSE)) {
        OutputDebugStringW(L"SHGetSpecialFolderPath CSIDL_SENDTO\n");
        return LastErrorOr(ERROR_PATH_NOT_FOUND);
    }
    WCHAR profile[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE)) {
        OutputDebugStringW(L"SHGetSpecialFolderPath CSIDL_PROFILES\n");
        return LastErrorOr(ERROR_PATH_NOT_FOUND);
    }

    IMalloc* malloc = nullptr;
    if (FAILED(SHGetMalloc(&malloc)) || !malloc)
        return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);

    DWORD result = ERROR_SUCCESS;
    IShellFolder* desktop = nullptr;
    IShellFolder* profiles = nullptr;
    IEnumIDList* children = nullptr;
    LPITEMIDLIST profileList = nullptr, sendToList = nullptr, relativeSendTo = nullptr;
    LPITEMIDLIST profilesList = nullptr;

    // The loop runs once; it exists so that a break from any setup step reaches the shared cleanup
    // below.
    do {
        if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) {
            result = LastErrorOr(ERROR_PATH_NOT_FOUND);
            break;
        }
        if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, profile, nullptr, &profileList, nullptr)) ||
            FAILED(desktop->ParseDisplayName(nullptr, nullptr, sendTo, nullptr, &sendToList, nullptr))) {
            result = LastErrorOr(ERROR_PATH_NOT_FOUND);
            break;
        }
        // For a profile C:\Users\Ann this leaves the items for AppData down to SendTo. A SendTo
        // folder outside the profile has no such part, and the run ends with an error. The part is
        // copied because it points into sendToList.
        LPCITEMIDLIST below = FindChildPart(malloc, desktop, profileList, sendToList);
        if (!below || !(relativeSendTo = CopyIdList(malloc, below))) {
            result = LastErrorOr(ERROR_PATH_NOT_FOUND);
            break;
        }
        profilesList = CopyIdList(malloc, profileList);
        // Dropping the last item of the copy turns C:\Users\Ann into C:\Users, whose subfolders
        // are then listed. profileList itself stays whole.
        if (!profilesList || !RemoveLastId(profilesList) ||
            FAILED(desktop->BindToObject(profilesList, nullptr, IID_IShellFolder,
                                         reinterpret_cast<void**>(&profiles))) || !profiles) {
            result = LastErrorOr(ERROR_PATH_NOT_FOUND);
            break;
        }
        if (profiles->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN, &children) != S_OK ||
            !children) {
            break;  // nothing to walk
        }

        LPITEMIDLIST child = nullptr;
        ULONG fetched = 0;
        while (children->Next(1, &child, &fetched) == S_OK && fetched == 1) {
            LPITEMIDLIST userFolder = JoinIdLists(malloc, profilesList, child);
            // JoinIdLists returns null for a null input, so a failed first join also ends in the
            // target check below. It copies its inputs, which is why child and userFolder can be
            // freed right away.
            LPITEMIDLIST target = JoinIdLists(malloc, userFolder, relativeSendTo);
            malloc->Free(child);
            if (userFolder)
                malloc->Free(userFolder);
            if (!target) {
                result = ERROR_NOT_ENOUGH_MEMORY;
                continue;
            }
            // A path that does not fit MAX_PATH is that profile's failure, never cut short.
            std::wstring name;
            // SHGetPathFromIDListW is not told the buffer's size, so the length is measured
            // through ParsingName first.
            WCHAR path[MAX_PATH] = {};
            BOOL havePath = FALSE;
            if (ParsingName(desktop, target, &name)) {
                if (name.size() >= MAX_PATH)
                    result = ERROR_FILENAME_EXCED_RANGE;
                else
                    havePath = SHGetPathFromIDListW(target, path);
            }
            malloc->Free(target);
            if (!havePath)
                continue;
            // Profiles without a SendTo folder are passed over without an error, so Add does not
            // create one there.
            if (!PathExists(path))
                continue;
            DWORD folderResult;
            if (action == Action::Add) {
                // The current user's own SendTo is the source: copying onto itself would fail.
                if (SameFolder(path, sendTo))
                    continue;
                folderResult = AddToFolder(sendTo, path);
            } else {
                // The current user's own SendTo is not skipped here, so removal covers the source
                // shortcuts as well.
                folderResult = RemoveFromFolder(path);
            }
            // One failed profile fails the run, whatever comes after it.
            if (folderResult != ERROR_SUCCESS)
                result = folderResult;
        }
    } while (false);

    if (profilesList)
        malloc->Free(profilesList);
    if (relativeSendTo)
        malloc->Free(relativeSendTo);
    if (sendToList)
        malloc->Free(sendToList);
    if (profileList)
        malloc->Free(profileList);
    Release(children);
    Release(profiles);
    Release(desktop);
    // The allocator goes last because the lists above are freed through it.
    Release(malloc);
    return result;
}

}  // namespace lnkpurge
