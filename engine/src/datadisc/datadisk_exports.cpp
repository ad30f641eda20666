// Exports of the data disc: the object, reading the tree, the options and editing the tree.
#include <cwchar>
#include <new>
#include <string>

#include "datadisc/datadisk.h"

using namespace orv;

namespace {

// Failure value of the exports that return a node handle. It differs from null, which those
// exports keep for "there is no such node", so callers must test for both.
const HDATADISKFILE kBadNode = BadNodeHandle();

// The handle becomes a pointer only after IsLiveNode has accepted it for this disc; a handle it
// refuses gives null, and no caller touches the node before testing for that.
DatadiskNode* LiveNode(Datadisk* disc, HDATADISKFILE handle)
{
    return IsLiveNode(disc, handle) ? ToNode(handle) : nullptr;
}

// Rejects just null and all-ones. Other values are taken as they come, so the caller still has to
// pass real memory.
bool IsBadPointer(const void* p) { return IsNullOrAllOnes(p); }

// Copies text with its terminator when it fits in bufferBytes; the caller's size is a byte count.
unsigned long CopyOut(const wchar_t* text, wchar_t* buffer, unsigned long bufferBytes)
{
    // The terminator counts too: "docs" needs (4 + 1) * 2 = 10 bytes, and a buffer of 9 is refused
    // with nothing written to it.
    const size_t needed = (std::wcslen(text) + 1) * sizeof(wchar_t);
    if (bufferBytes < needed) return ORV_ERR_INVALID_PARAMETER;
    std::wmemcpy(buffer, text, needed / sizeof(wchar_t));
    return ORV_OK;
}

// The returned handle cannot carry a reason, so the code goes into the disc's last error, where
// MST_GetLastError reads it.
HDATADISKFILE FailNode(Datadisk* disc, uint32_t code)
{
    Fail(disc, code);
    return kBadNode;
}

// The link is chosen by a pointer to member, so child, parent and next share the same handle
// checks. A node without that link hands a null pointer to ToHandle and records no error, while a
// dead handle gives kBadNode and ORV_ERR_INVALID_HANDLE.
HDATADISKFILE Navigate(HDATADISK disk, HDATADISKFILE node, DatadiskNode* DatadiskNode::*link)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return kBadNode;
    DatadiskNode* n = LiveNode(disc, node);
    if (!n) return FailNode(disc, ORV_ERR_INVALID_HANDLE);
    return ToHandle(n->*link);
}

// The file systems' stored bits for the selectors 1-5.
const uint32_t kFileSystemBits[] = {0, 3, 4, 7, 8, 11};

}  // namespace

// ---- The object -------------------------------------------------------------------------------
ORV_API HDATADISK ORV_CALL MST_CreateDatadisk(void)
{
    Datadisk* disc = CreateDatadisk();
    // With no disc there is nowhere to record an error, so the invalid handle value is the whole
    // report.
    return disc ? ToHandle(disc) : static_cast<HDATADISK>(ORV_INVALID_HANDLE_VALUE);
}

ORV_API unsigned long ORV_CALL MST_DestroyDatadisk(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    // The file jobs capture the plain disc pointer, so the disc has to outlive them. The caller
    // gets ORV_ERR_BUSY and must try again once the job has ended.
    if (HasRunningJob(disc)) return Fail(disc, ORV_ERR_BUSY);
    // The outcome is returned without Fail, since the disc must not be written to after this call.
    return DestroyDatadisk(disc) ? ORV_OK : ORV_ERR_HEAP_FREE;
}

ORV_API unsigned long ORV_CALL MST_GetLastError(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    // Reading does not clear the code, and most successful calls here leave an older one in place.
    // A caller who wants to tell a new error from an old one sets ORV_OK through MST_SetLastError
    // first.
    return disc ? disc->lastError : ORV_ERR_INVALID_HANDLE;
}

ORV_API unsigned long ORV_CALL MST_SetLastError(HDATADISK disk, unsigned long code)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    disc->lastError = code;
    return ORV_OK;
}

// No buffer size is passed, so the caller must provide room for 260 characters: the 259 that can
// be stored and the terminator.
ORV_API unsigned long ORV_CALL MST_GetErrorFileName(HDATADISK disk, wchar_t* buffer)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (IsBadPointer(buffer)) return ORV_ERR_INVALID_PARAMETER;
    std::wcscpy(buffer, disc->errorSourcePath);  // stored bounded to 259 characters
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_GetErrorTargetPath(HDATADISK disk, wchar_t* buffer)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (IsBadPointer(buffer)) return ORV_ERR_INVALID_PARAMETER;
    std::wcscpy(buffer, disc->errorDiscPath);
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_SetFileVersionNumber(HDATADISK disk, BOOL suffix)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    disc->isoVersionSuffix = suffix;
    return ORV_OK;
}

// ---- Reading the tree ---------------------------------------------------------------------------
ORV_API HDATADISKFILE ORV_CALL MST_GetRootDatadiskFile(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    // There is no node for the root itself: this is the first item of the top level, and its
    // siblings follow through MST_GetNextDatadiskFile. On an empty disc the pointer is null, and
    // no error is set.
    return disc ? ToHandle(disc->root) : kBadNode;
}

ORV_API HDATADISKFILE ORV_CALL MST_GetChildDatadiskFile(HDATADISK disk, HDATADISKFILE node)
{
    return Navigate(disk, node, &DatadiskNode::firstChild);
}

ORV_API HDATADISKFILE ORV_CALL MST_GetParentDatadiskFile(HDATADISK disk, HDATADISKFILE node)
{
    return Navigate(disk, node, &DatadiskNode::parent);
}

ORV_API HDATADISKFILE ORV_CALL MST_GetNextDatadiskFile(HDATADISK disk, HDATADISKFILE node)
{
    return Navigate(disk, node, &DatadiskNode::next);
}

ORV_API unsigned long ORV_CALL MST_GetFindDataDatadiskFile(HDATADISK disk, HDATADISKFILE node,
                                                           WIN32_FIND_DATAW* findData)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    DatadiskNode* n = LiveNode(disc, node);
    // The reading exports that return a code do not call Fail, so a refused query leaves the last
    // error of an earlier operation untouched.
    if (!n) return ORV_ERR_INVALID_HANDLE;
    if (IsBadPointer(findData)) return ORV_ERR_INVALID_PARAMETER;
    *findData = n->findData;
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_GetDatadiskFilename(HDATADISK disk, HDATADISKFILE node,
                                                       wchar_t* buffer, unsigned long bufferBytes)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    DatadiskNode* n = LiveNode(disc, node);
    if (!n) return ORV_ERR_INVALID_HANDLE;
    if (IsBadPointer(buffer)) return ORV_ERR_INVALID_PARAMETER;
    return CopyOut(n->discPath, buffer, bufferBytes);
}

ORV_API unsigned long ORV_CALL MST_GetSourceFilename(HDATADISK disk, HDATADISKFILE node,
                                                     wchar_t* buffer, unsigned long bufferBytes)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    DatadiskNode* n = LiveNode(disc, node);
    if (!n) return ORV_ERR_INVALID_HANDLE;
    // Tested before the buffer, so an imported node is reported as such even when the buffer is
    // null.
    if (n->findData.dwFileAttributes & ORV_ATTR_IMPORTED) return ORV_ERR_IMPORTED_NODE;
    if (IsBadPointer(buffer)) return ORV_ERR_INVALID_PARAMETER;
    return CopyOut(n->sourcePath, buffer, bufferBytes);
}

ORV_API unsigned long ORV_CALL MST_GetNumberOfWriteFile(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    // An empty tree gives the same value as a bad handle. A result of 0 therefore means that the
    // disc has nodes but none that counts, for example only folders.
    if (!disc || !disc->root) return 0xFFFFFFFFu;
    unsigned long count = 0;
    ForEachNode(disc->root, [&](DatadiskNode* n) {
        // The same three attributes that ExistCheck passes over: folders, the boot image and
        // imported items are not files to be read from a source.
        const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | ORV_ATTR_BOOT_IMAGE | ORV_ATTR_IMPORTED;
        if (!(n->findData.dwFileAttributes & skip)) ++count;
    });
    return count;
}

// ---- Label, file system, data mode ----------------------------------------------------------------
ORV_API unsigned long ORV_CALL MST_GetVolumeLabel(HDATADISK disk, wchar_t* buffer)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (IsBadPointer(buffer)) return ORV_ERR_INVALID_PARAMETER;
    std::wcscpy(buffer, disc->volumeLabel);
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_SetVolumeLabel(HDATADISK disk, const wchar_t* label)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (IsBadPointer(label)) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    // The length comes first so that a long label gets its own code, and it is also what keeps the
    // copy below within volumeLabel. Until both checks pass the old label stays.
    if (std::wcslen(label) > kMaxLabelChars) return Fail(disc, ORV_ERR_NAME_TOO_LONG);
    if (!CheckVolumeLabel(label)) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    std::wcscpy(disc->volumeLabel, label);
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_GetFileSystem(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    // The stored value is a set of bits, and several sets report the same selector.
    // MST_SetFileSystem stores 3, 4, 7, 8 or 11; the bridge forms are sums, 7 = 3 + 4 and 11 = 3 +
    // 8. Values outside the cases, such as 0 or 9, end in the default with a result of 0.
    switch (disc->fileSystemBits) {
    case 1: case 2: case 3: return ORV_FS_ISO9660_JOLIET;
    case 4: return ORV_FS_UDF102;
    case 5: case 6: case 7: return ORV_FS_UDF102_BRIDGE;
    case 8: return ORV_FS_UDF250;
    case 11: return ORV_FS_UDF250_BRIDGE;
    default: Fail(disc, ORV_ERR_FAILED); return 0;
    }
}

ORV_API unsigned long ORV_CALL MST_SetFileSystem(HDATADISK disk, unsigned long selector)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    // The code is collected instead of returned at once, so that a refusal also reaches
    // ClearNodeLayouts. The range check guards the index into kFileSystemBits, and a refused call
    // leaves fileSystemBits as it was.
    unsigned long rc = ORV_OK;
    if (disc->ImportLocked())
        rc = Fail(disc, ORV_ERR_EXISTING_DATA);
    else if (selector < ORV_FS_ISO9660_JOLIET || selector > ORV_FS_UDF250_BRIDGE)
        rc = Fail(disc, ORV_ERR_INVALID_PARAMETER);
    else
        disc->fileSystemBits = kFileSystemBits[selector];
    // A layout made for the old choice is stale, refused or not.
    ClearNodeLayouts(disc->root);
    return rc;
}

ORV_API unsigned long ORV_CALL MST_GetDataMode(HDATADISK disk)
{
    Datadisk* disc = LookupDatadisk(disk);
    // The result is the mode itself, so failure is shown as 0; a last error goes with it only when
    // there is a disc to hold one.
    if (!disc) return 0;
    if (disc->dataMode != ORV_DATAMODE_MODE1 && disc->dataMode != ORV_DATAMODE_MODE2_XA) {
        Fail(disc, ORV_ERR_FAILED);
        return 0;
    }
    return disc->dataMode;
}

ORV_API unsigned long ORV_CALL MST_SetDataMode(HDATADISK disk, unsigned long mode)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (mode != ORV_DATAMODE_MODE1 && mode != ORV_DATAMODE_MODE2_XA)
        return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    // Tested after the mode, so a bad mode on a locked disc gives ORV_ERR_INVALID_PARAMETER.
    // MST_SetFileSystem tests in the opposite order.
    if (disc->ImportLocked()) return Fail(disc, ORV_ERR_EXISTING_DATA);
    disc->dataMode = mode;
    return ORV_OK;
}

// ---- Folders and finding ------------------------------------------------------------------------
ORV_API HDATADISKFILE ORV_CALL MST_CreateDatadiskFolder(HDATADISK disk, HDATADISKFILE parent,
                                                        const wchar_t* name)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return kBadNode;
    // Null stands for the top level, both as the parent handle passed in and as the folder given
    // to FindChildNode and NewFolderNode.
    DatadiskNode* folder = nullptr;
    if (parent) {
        folder = LiveNode(disc, parent);
        if (!folder) return FailNode(disc, ORV_ERR_INVALID_HANDLE);
        if (!folder->IsFolder()) return FailNode(disc, ORV_ERR_NOT_FOUND);  // files hold nothing
    }
    if (IsBadPointer(name) || !name[0]) return FailNode(disc, ORV_ERR_INVALID_PARAMETER);
    // The clash is looked for before the characters are checked, so a name that is already taken
    // reports ORV_ERR_NAME_EXISTS first.
    if (FindChildNode(disc, folder, name)) return FailNode(disc, ORV_ERR_NAME_EXISTS);
    if (CheckIllegalCharacters(name)) return FailNode(disc, ORV_ERR_ILLEGAL_CHARACTER);
    DatadiskNode* node = NewFolderNode(disc, folder, name);
    return node ? ToHandle(node) : kBadNode;
}

ORV_API HDATADISKFILE ORV_CALL MST_FindDatadiskFile(HDATADISK disk, HDATADISKFILE parent,
                                                    const wchar_t* name)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return kBadNode;
    DatadiskNode* folder = nullptr;
    if (parent) {
        folder = LiveNode(disc, parent);
        if (!folder) return FailNode(disc, ORV_ERR_INVALID_HANDLE);
    }
    if (IsBadPointer(name) || !name[0]) return FailNode(disc, ORV_ERR_INVALID_PARAMETER);
    if (CheckIllegalCharacters(name)) return FailNode(disc, ORV_ERR_ILLEGAL_CHARACTER);
    // A name that is not found is no error here: the null result goes through ToHandle and the
    // last error stays. MST_FindFullPathDatadiskFile, by contrast, fails with ORV_ERR_NOT_FOUND.
    return ToHandle(FindChildNode(disc, folder, name));
}

namespace {

// A view into the caller's path, not a copy, so it is valid only as long as that path is.
struct Component {
    const wchar_t* text;
    size_t length;
};

// The component after the last backslash.
Component LastComponent(const wchar_t* path)
{
    // "docs\img" gives "img" with length 3, and "docs\" gives an empty text with length 0, which
    // is how a trailing backslash is noticed.
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    const wchar_t* last = slash ? slash + 1 : path;
    return {last, std::wcslen(last)};
}

}  // namespace

// Makes the missing folders on the way, but the last component must be new. With "a" present,
// "a\b\c" reuses a and creates b and c. Folders made before a later step fails stay in the tree.
ORV_API HDATADISKFILE ORV_CALL MST_CreateFullPathDatadiskFolder(HDATADISK disk, const wchar_t* path)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return kBadNode;
    if (IsBadPointer(path) || !path[0]) return FailNode(disc, ORV_ERR_INVALID_PARAMETER);
    const Component last = LastComponent(path);
    if (last.length == 0) return FailNode(disc, ORV_ERR_INVALID_PARAMETER);  // ends in '\'
    // Every component becomes a folder, so every one must be a legal name.
    for (const wchar_t* p = path; *p; ++p)
        if (*p != L'\\' && CheckIllegalCharacters(p, 1)) return FailNode(disc, ORV_ERR_ILLEGAL_CHARACTER);
    try {
        DatadiskNode* current = nullptr;
        // last.text points into the same path, just behind its last backslash, so p lands on it
        // exactly after the final step. Up to then a backslash still lies ahead, and wcschr cannot
        // return null.
        for (const wchar_t* p = path; p != last.text;) {
            const wchar_t* end = std::wcschr(p, L'\\');
            const size_t length = static_cast<size_t>(end - p);
            // Empty components are passed over, so a leading or doubled backslash creates no
            // unnamed folder.
            if (length) {
                DatadiskNode* child = FindChildNode(disc, current, p, length);
                // A file of that name cannot hold the rest of the path, and a folder of the same
                // name cannot stand beside it.
                if (child && !child->IsFolder()) return FailNode(disc, ORV_ERR_NAME_EXISTS);
                if (!child) {
                    // p runs on to the end of the whole path, so the component needs its own
                    // terminated copy. That allocation can throw, which the handler below turns
                    // into ORV_ERR_OUT_OF_MEMORY.
                    child = NewFolderNode(disc, current, std::wstring(p, length).c_str());
                    if (!child) return kBadNode;
                }
                current = child;
            }
            p = end + 1;
        }
        if (FindChildNode(disc, current, last.text, last.length))
            return FailNode(disc, ORV_ERR_NAME_EXISTS);
        DatadiskNode* node = NewFolderNode(disc, current, last.text);
        return node ? ToHandle(node) : kBadNode;
    } catch (const std::bad_alloc&) {
        return FailNode(disc, ORV_ERR_OUT_OF_MEMORY);
    }
}

ORV_API HDATADISKFILE ORV_CALL MST_FindFullPathDatadiskFile(HDATADISK disk, const wchar_t* path,
                                                            WIN32_FIND_DATAW* findData)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return kBadNode;
    // Null is allowed and means that the caller wants only the handle; all-ones is refused.
    if (IsBadPointer(path) || findData == ORV_INVALID_HANDLE_VALUE)
        return FailNode(disc, ORV_ERR_INVALID_PARAMETER);
    const Component last = LastComponent(path);
    // Only the last component is checked for characters. The earlier ones are merely looked up, so
    // a bad name there creates nothing.
    if (CheckIllegalCharacters(last.text, last.length))
        return FailNode(disc, ORV_ERR_ILLEGAL_CHARACTER);
    DatadiskNode* current = nullptr;
    // Each node found becomes the folder searched for the next component, beginning with null for
    // the top level. For "docs\a.txt" the first round finds docs and the second looks for a.txt
    // inside it.
    for (const wchar_t* p = path;;) {
        const wchar_t* end = std::wcschr(p, L'\\');
        const size_t length = end ? static_cast<size_t>(end - p) : std::wcslen(p);
        current = FindChildNode(disc, current, p, length);
        if (!current) return FailNode(disc, ORV_ERR_NOT_FOUND);
        if (!end) break;
        p = end + 1;
    }
    if (findData) *findData = current->findData;
    return ToHandle(current);
}

// ---- Deleting, renaming, moving -------------------------------------------------------------------
ORV_API unsigned long ORV_CALL MST_DeleteDatadiskFile(HDATADISK disk, HDATADISKFILE node)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    DatadiskNode* n = LiveNode(disc, node);
    if (!n) return Fail(disc, ORV_ERR_INVALID_HANDLE);
    // ExistCheck gathers plain node pointers before it visits them, so a node deleted from outside
    // during its job would leave it with a dangling one.
    if (HasRunningJob(disc)) return Fail(disc, ORV_ERR_BUSY);
    return DeleteNode(disc, n);
}

ORV_API unsigned short ORV_CALL MST_GetPossibleRenameLength(HDATADISKFILE node)
{
    // No disc handle comes with it: the node must be a live node of some disc, else nothing fits.
    return FindOwnerOfNode(node) ? PossibleRenameLength(ToNode(node)) : 0;
}

ORV_API HDATADISKFILE ORV_CALL MST_RenameDatadiskFile(HDATADISK disk, HDATADISKFILE node,
                                                      const wchar_t* newName)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return kBadNode;
    DatadiskNode* n = LiveNode(disc, node);
    if (!n) return FailNode(disc, ORV_ERR_INVALID_HANDLE);
    if (IsBadPointer(newName)) return FailNode(disc, ORV_ERR_INVALID_PARAMETER);
    if (std::wcslen(newName) > PossibleRenameLength(n)) return FailNode(disc, ORV_ERR_PATH_TOO_LONG);
    if (!newName[0]) return FailNode(disc, ORV_ERR_INVALID_PARAMETER);
    // The node is still linked here, so the search covers it as well: its own current name is
    // refused too.
    if (FindChildNode(disc, n->parent, newName)) return FailNode(disc, ORV_ERR_NAME_EXISTS);
    if (CheckIllegalCharacters(newName)) return FailNode(disc, ORV_ERR_ILLEGAL_CHARACTER);

    // Kept for an undo: the name, its hash, the disc path and the place among the siblings.
    DatadiskNode* const parent = n->parent;
    // Null when the node is the last of its siblings; LinkNodeAt uses it to restore the old order.
    DatadiskNode* const oldNext = n->next;
    wchar_t oldName[kMaxNameChars + 1];
    std::wcsncpy(oldName, n->Name(), kMaxNameChars);
    // wcsncpy writes no terminator when the name fills all kMaxNameChars characters.
    oldName[kMaxNameChars] = 0;
    const uint32_t oldHash = n->nameHash;
    wchar_t oldPath[kDiscPathChars];
    std::wcscpy(oldPath, n->discPath);

    // Every path below moves by the change in the folder's own path length.
    const size_t oldLongest = n->firstChild ? LongestLeafPath(n) : 0;
    // Measured now because the insertion rewrites discPath, and the difference is needed
    // afterwards.
    const size_t oldLength = std::wcslen(n->discPath);

    // The node leaves the tree before it is inserted under the new name. If this fails, its name
    // and path have not been touched and there is nothing to undo.
    if (UnlinkNode(disc, n) != 0) return kBadNode;
    uint32_t rc = InsertNodeNamed(disc, parent, n, newName);
    // Example: "docs\old" (8) becomes "docs\renamed" (12) and the longest path below was 200, so
    // it grows to 200 + 12 - 8 = 204. The addition comes first because the values are unsigned and
    // a shorter name would otherwise wrap below zero.
    if (rc == 0 && n->firstChild && oldLongest + std::wcslen(n->discPath) - oldLength > kMaxDiscPathChars) {
        // A counter made the stored name longer than the one checked.
        SetErrorPaths(disc, n->Name(), n->discPath);
        // Taken out again so that the undo below finds an unlinked node, as after a failed
        // insertion. The error paths are set before this, while the node still carries the refused
        // name.
        UnlinkNode(disc, n);
        rc = ORV_ERR_PATH_TOO_LONG;
    }
    // Name, hash and path are put back before the node is linked again. The nodes below need no
    // undo, because their paths are refreshed only after success.
    if (rc != 0) {
        std::wcscpy(n->findData.cFileName, oldName);
        n->nameHash = oldHash;
        std::wcscpy(n->discPath, oldPath);
        LinkNodeAt(disc, parent, n, oldNext);
        return FailNode(disc, rc);
    }
    // Only now is the stored name final (';' replaced, counter added): the paths below follow it.
    RefreshDiscPaths(n->firstChild);
    // The same node was relinked, so the caller's handle stays valid after the rename.
    return node;
}

ORV_API unsigned long ORV_CALL MST_MoveDatadiskFile(HDATADISK disk, HDATADISKFILE node,
                                                    HDATADISKFILE target,
                                                    const WIN32_FIND_DATAW* findData)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    DatadiskNode* folder = nullptr;
    if (target) {
        folder = LiveNode(disc, target);
        if (!folder) return Fail(disc, ORV_ERR_INVALID_HANDLE);
        if (!folder->IsFolder()) return Fail(disc, ORV_ERR_MOVE_TARGET_NOT_FOLDER);
    }
    DatadiskNode* n = LiveNode(disc, node);
    if (!n) return Fail(disc, ORV_ERR_INVALID_HANDLE);
    if (IsBadPointer(findData)) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    // Two nulls are equal as well, so moving a top-level item to the top level is refused here.
    if (n->parent == folder) return Fail(disc, ORV_ERR_MOVE_SAME_FOLDER);
    // Walks from the target up to the top level. If the moved node is met on the way, or is the
    // target itself, linking it there would make the tree a loop.
    for (const DatadiskNode* f = folder; f; f = f->parent)
        if (f == n) return Fail(disc, ORV_ERR_MOVE_INTO_ITSELF);

    // The name given serves only for the clash test and does not rename the node. It is copied so
    // that it can be terminated, since the caller's field may be full to the end.
    wchar_t name[MAX_PATH];
    std::wmemcpy(name, findData->cFileName, MAX_PATH);
    name[MAX_PATH - 1] = 0;
    // The node keeps its own name, so that must be free in the target as well as the one given.
    if (FindChildNode(disc, folder, name) || FindChildNode(disc, folder, n->Name()))
        return Fail(disc, ORV_ERR_NAME_EXISTS);

    // A move to the top level needs no length check: the paths only lose the part in front.
    if (folder) {
        const size_t targetLength = std::wcslen(folder->discPath);
        // The longest path after the move, in three cases. A childless f.txt going to docs gives 4
        // + 1 + 5 = 10. Folder b with "a\b\f.txt" (9) gives up the 1 of its parent a and gains 4,
        // so 12 for "docs\b\f.txt"; the backslash is already counted. A top-level b with "b\f.txt"
        // (7) has none in front, so 4 + 1 + 7 = 12.
        size_t longest;
        if (!n->firstChild)
            longest = targetLength + 1 + std::wcslen(n->Name());
        else if (n->parent)
            longest = LongestLeafPath(n) - std::wcslen(n->parent->discPath) + targetLength;
        else
            longest = targetLength + 1 + LongestLeafPath(n);
        if (longest > kMaxDiscPathChars) {
            SetErrorPaths(disc, n->Name(), n->discPath);
            return Fail(disc, ORV_ERR_PATH_TOO_LONG);
        }
    }

    DatadiskNode* const oldParent = n->parent;
    DatadiskNode* const oldNext = n->next;
    wchar_t oldPath[kDiscPathChars];
    // The insertion writes a new disc path into the node, so the old one is saved for the undo.
    std::wcscpy(oldPath, n->discPath);
    // Relies on UnlinkNode having left its reason as the last error; nothing has been moved at
    // this point.
    if (UnlinkNode(disc, n) != 0) return disc->lastError;
    const uint32_t rc = InsertNode(disc, folder, n);
    if (rc != 0) {
        // The path is restored first, then the node returns to its old parent and its place in
        // front of oldNext.
        std::wcscpy(n->discPath, oldPath);
        LinkNodeAt(disc, oldParent, n, oldNext);
        return Fail(disc, rc);
    }
    // The nodes below still carry paths with the old folder in front until this runs, so it must
    // follow each successful move.
    RefreshDiscPaths(n->firstChild);
    return ORV_OK;
}
