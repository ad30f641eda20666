// Adding files and folders to a data disc, with the user's decisions asked through the file
// events; the existence check before writing.
#include "datadisc/datadisk_add.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace orv {
namespace {

constexpr size_t kNameBufferChars = MAX_PATH;  // the writable name buffer of ORV_FILEMSG_BAD_NAME
constexpr int kMaxRenameQuestions = 32;        // a window that keeps sending bad names is skipped

bool IsDotName(const wchar_t* name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// The last component of a path (after its last backslash; the whole text when it has none).
const wchar_t* LastComponent(const wchar_t* path)
{
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

// A path without trailing backslashes (a drive root such as C:\ keeps its own).
std::wstring TrimTrailingBackslashes(const wchar_t* path)
{
    std::wstring s(path);
    while (s.size() > 1 && s.back() == L'\\' && !(s.size() == 3 && s[1] == L':')) s.pop_back();
    return s;
}

std::wstring ItemDiscPath(const DatadiskNode* parent, const wchar_t* name)
{
    return parent ? std::wstring(parent->discPath) + L"\\" + name : std::wstring(name);
}

AddResult Result(AddOutcome outcome, DatadiskNode* node = nullptr) { return AddResult{outcome, node}; }

AddResult Drop(Datadisk* disc, DatadiskNode* node, AddOutcome outcome)
{
    FreeNode(disc, node);
    return Result(outcome);
}

AddResult Cancel(Datadisk* disc, DatadiskNode* node)
{
    Fail(disc, ORV_ERR_CANCELLED);
    return Drop(disc, node, AddOutcome::Cancelled);
}

bool IsCancelReply(const FileReply& r) { return r.answered && r.value == -1; }

// Asks about a name of 109+ characters or holding ';' (and about a replacement name the window
// wrote that is empty or holds a forbidden character). On return `name` is the name to insert.
// Outcome Added means go on.
AddOutcome SettleName(Datadisk* disc, FileProgressObject* fp, std::wstring& name)
{
    const std::wstring original = name;
    bool renamed = false;
    for (int round = 0; round < kMaxRenameQuestions; ++round) {
        const bool tooLong = name.size() > kMaxNameChars && !renamed;
        const bool semicolon = name.find(L';') != std::wstring::npos;
        const bool unusable = renamed && (name.empty() || CheckIllegalCharacters(name.c_str()) != 0 ||
                                          IsDotName(name.c_str(), name.size()));
        if (!tooLong && !semicolon && !unusable) return AddOutcome::Added;
        wchar_t buffer[kNameBufferChars] = {};
        name.copy(buffer, kNameBufferChars - 1);
        const FileReply r = AskWindow(fp, ORV_FILEMSG_BAD_NAME, buffer);
        if (!r.answered) break;  // no window: the insertion cuts the name and replaces ';'
        if (r.value == 1) {
            Fail(disc, ORV_ERR_NAME_SKIPPED);
            return AddOutcome::Skipped;
        }
        if (r.value == -1) return AddOutcome::Cancelled;
        if (r.value != 2) break;  // go on with the name as it is
        buffer[kNameBufferChars - 1] = 0;
        name = buffer;
        renamed = true;
    }
    if (renamed && (name.empty() || CheckIllegalCharacters(name.c_str()) != 0 || IsDotName(name.c_str(), name.size())))
        name = original;
    return AddOutcome::Added;
}

// Steps shared by items with and without a source, from the name on: the name questions, the
// clash with an existing node, and the insertion.
AddResult PlaceNode(Datadisk* disc, DatadiskNode* node, const wchar_t* source, std::wstring name,
                    FileProgressObject* fp, DatadiskNode* parent, bool askAttributes)
{
    const AddOutcome named = SettleName(disc, fp, name);
    if (named == AddOutcome::Skipped) return Drop(disc, node, AddOutcome::Skipped);
    if (named == AddOutcome::Cancelled) return Cancel(disc, node);
    name.resize(std::min(name.size(), kNameBufferChars - 1));
    std::wmemset(node->findData.cFileName, 0, MAX_PATH);
    name.copy(node->findData.cFileName, MAX_PATH - 1);

    if (askAttributes && GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) {
        const FileReply r = AskWindow(fp, ORV_FILEMSG_NO_ATTRIBUTES, source);
        if (!r.answered || r.value == 1) return Drop(disc, node, AddOutcome::Skipped);
        if (r.value == -1) return Cancel(disc, node);
    }

    DatadiskNode* existing = FindChildNode(disc, parent, name.c_str());
    if (existing) {
        const std::wstring path = ItemDiscPath(parent, existing->Name());
        const FileReply r = AskWindow(fp, ORV_FILEMSG_NAME_EXISTS, path.c_str());
        if (!r.answered) {
            SetErrorPaths(disc, source, path.c_str());
            Fail(disc, ORV_ERR_NAME_EXISTS);
            return Drop(disc, node, AddOutcome::Failed);
        }
        if (r.value == -1) return Cancel(disc, node);
        if (r.value != 1) {  // 0, and anything outside the protocol: keep the existing item
            Fail(disc, ORV_ERR_KEPT_EXISTING);
            FreeNode(disc, node);
            return Result(AddOutcome::Kept, existing);
        }
        if (existing->IsFolder()) {
            if (node->IsFolder()) {
                FreeNode(disc, node);
                return Result(AddOutcome::Merged, existing);
            }
            // A file cannot take a folder's place without losing the folder's contents: the
            // file is refused and named, not dropped in silence.
            SetErrorPaths(disc, source, path.c_str());
            Fail(disc, ORV_ERR_NAME_EXISTS);
            return Drop(disc, node, AddOutcome::Failed);
        }
        if (const uint32_t rc = DeleteNode(disc, existing)) {
            return Drop(disc, node, AddOutcome::Failed);  // DeleteNode left rc as last error
        }
    } else {
        const FileReply r = AskWindow(fp, ORV_FILEMSG_ADDING, source);
        if (r.answered && r.value == 1) return Drop(disc, node, AddOutcome::Skipped);
        if (r.answered && r.value == -1) return Cancel(disc, node);
    }

    const uint32_t rc = InsertNode(disc, parent, node);
    if (rc == ORV_ERR_PATH_TOO_LONG) {
        Fail(disc, ORV_ERR_PATH_TOO_LONG);  // InsertNode named the item in the error paths
        const std::wstring path = ItemDiscPath(parent, node->Name());
        const FileReply r = AskWindow(fp, ORV_FILEMSG_PATH_TOO_LONG, path.c_str());
        if (IsCancelReply(r)) return Cancel(disc, node);
        return Drop(disc, node, r.answered ? AddOutcome::Skipped : AddOutcome::Failed);
    }
    if (rc != 0) {
        Fail(disc, rc);
        return Drop(disc, node, AddOutcome::Failed);
    }
    return Result(AddOutcome::Added, node);
}

void FillNow(WIN32_FIND_DATAW& fd)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    fd.ftCreationTime = now;
    fd.ftLastAccessTime = now;
    fd.ftLastWriteTime = now;
}

// Source paths given to the add exports and the existence check's worker: copied, the folder's
// trailing backslashes removed.
struct AddRequest {
    std::wstring source;
    std::wstring discPath;  // the target folder for a file, the folder's own path for a folder
    bool folder;
};

LONG_PTR RunAdd(Datadisk* disc, const AddRequest& request, FileProgressObject* fp)
{
    AddResult result{AddOutcome::Failed, nullptr};
    DatadiskNode* parent = nullptr;
    if (request.folder) {
        // "docs\folder\" names the folder docs\folder, not an unnamed item inside it.
        std::wstring folderPath = request.discPath;
        while (!folderPath.empty() && folderPath.back() == L'\\') folderPath.pop_back();
        if (!WalkFolderPath(disc, folderPath.c_str(), &parent)) return reinterpret_cast<LONG_PTR>(BadNodeHandle());
        result = AddFolderTree(disc, request.source.c_str(), folderPath.c_str(), fp, parent);
    } else {
        const wchar_t* slash = std::wcsrchr(request.source.c_str(), L'\\');
        if (!slash || !slash[1]) return reinterpret_cast<LONG_PTR>(BadNodeHandle());
        std::wstring discPath = request.discPath;
        if (!discPath.empty() && discPath.back() != L'\\') discPath += L'\\';
        discPath += slash + 1;
        if (!WalkFolderPath(disc, discPath.c_str(), &parent)) return reinterpret_cast<LONG_PTR>(BadNodeHandle());
        result = AddItem(disc, request.source.c_str(), discPath.c_str(), fp, parent);
    }
    HDATADISKFILE handle = result.Handle();
    if (!handle) handle = BadNodeHandle();
    return reinterpret_cast<LONG_PTR>(handle);
}

// The checks both add exports make on the disc path argument: every component free of
// forbidden characters and of "." and "..", so no folder of such a name is made on the way.
uint32_t CheckDiscPathArgument(const wchar_t* discPath)
{
    const wchar_t* p = discPath;
    for (;;) {
        const wchar_t* end = std::wcschr(p, L'\\');
        const size_t length = end ? static_cast<size_t>(end - p) : std::wcslen(p);
        if (CheckIllegalCharacters(p, length)) return ORV_ERR_ILLEGAL_CHARACTER;
        if (IsDotName(p, length)) return ORV_ERR_INVALID_PARAMETER;
        if (!end) return 0;
        p = end + 1;
    }
}

}  // namespace

uint32_t ValidateDiscPath(const wchar_t* discPath, size_t length)
{
    if (length == 0) return ORV_ERR_INVALID_PARAMETER;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && discPath[i] != L'\\') continue;
        const wchar_t* component = discPath + start;
        const size_t n = i - start;
        if (n == 0 || IsDotName(component, n)) return ORV_ERR_INVALID_PARAMETER;
        if (CheckIllegalCharacters(component, n)) return ORV_ERR_ILLEGAL_CHARACTER;
        if (n > kMaxNameChars) return ORV_ERR_NAME_TOO_LONG;
        start = i + 1;
    }
    return 0;
}

namespace {

// `listed`: the source's entry as its folder's enumeration gave it, so that a folder of many
// files is not searched again for each of them (a search per file is slow in a large folder).
AddResult AddSourceItem(Datadisk* disc, const wchar_t* source, const wchar_t* discPath, FileProgressObject* fp,
                        DatadiskNode* parent, bool folder, const WIN32_FIND_DATAW* listed = nullptr)
{
    if (!source || !discPath || !discPath[0]) {
        Fail(disc, ORV_ERR_INVALID_PARAMETER);
        return Result(AddOutcome::Failed);
    }
    if (std::wcslen(source) > ORV_MAX_SOURCE_PATH) {
        SetErrorPaths(disc, source, discPath);
        Fail(disc, ORV_ERR_NAME_TOO_LONG);
        return Result(AddOutcome::Failed);
    }
    DatadiskNode* node = AllocNode(disc);
    if (!node) {
        Fail(disc, ORV_ERR_OUT_OF_MEMORY);
        return Result(AddOutcome::Failed);
    }
    std::wcscpy(node->sourcePath, source);
    WIN32_FIND_DATAW found;
    HANDLE search = listed ? INVALID_HANDLE_VALUE : FindFirstFileW(source, &found);
    if (listed) {
        node->findData = *listed;
    } else if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        node->findData = found;
    } else {
        const FileReply r = AskWindow(fp, ORV_FILEMSG_SOURCE_MISSING, source);
        if (!r.answered || r.value == 1) return Drop(disc, node, AddOutcome::Skipped);
        if (r.value == -1) return Cancel(disc, node);
        // Kept without a source: a folder stays a folder, so that it is saved and laid out as one.
        if (folder) {
            node->findData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            FillNow(node->findData);
        }
    }
    // The name on the disc comes from the disc path, not from the source.
    const wchar_t* slash = std::wcsrchr(discPath, L'\\');
    const std::wstring name = (slash && slash[1]) ? std::wstring(slash + 1) : std::wstring(discPath);
    return PlaceNode(disc, node, source, name, fp, parent, true);
}

}  // namespace

AddResult AddItem(Datadisk* disc, const wchar_t* source, const wchar_t* discPath, FileProgressObject* fp,
                  DatadiskNode* parent)
{
    return AddSourceItem(disc, source, discPath, fp, parent, false);
}

AddResult AddFolderTree(Datadisk* disc, const wchar_t* source, const wchar_t* discPath, FileProgressObject* fp,
                        DatadiskNode* parent)
{
    if (!source || !discPath) {
        Fail(disc, ORV_ERR_INVALID_PARAMETER);
        return Result(AddOutcome::Failed);
    }
    const std::wstring folderSource = TrimTrailingBackslashes(source);
    std::wstring folderPath(discPath);
    while (!folderPath.empty() && folderPath.back() == L'\\') folderPath.pop_back();

    AddResult self = AddSourceItem(disc, folderSource.c_str(), folderPath.c_str(), fp, parent, true);
    if (!self.Descend()) return self;

    std::wstring sourceBase = folderSource;
    if (sourceBase.back() != L'\\') sourceBase += L'\\';
    // Children are placed under the node that was made or merged into; their disc paths follow it.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((sourceBase + L"*.*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return self;
    AddOutcome outcome = self.outcome;
    do {
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
        const std::wstring childSource = sourceBase + entry.cFileName;
        const std::wstring childPath = std::wstring(self.node->discPath) + L"\\" + entry.cFileName;
        const AddResult child = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                                    ? AddFolderTree(disc, childSource.c_str(), childPath.c_str(), fp, self.node)
                                    : AddSourceItem(disc, childSource.c_str(), childPath.c_str(), fp, self.node,
                                                    false, &entry);
        if (child.outcome == AddOutcome::Cancelled) {
            outcome = AddOutcome::Cancelled;
            break;
        }
    } while (FindNextFileW(search, &entry) || GetLastError() == ERROR_MORE_DATA);
    FindClose(search);
    return Result(outcome, self.node);
}

AddResult AddEmptyFolder(Datadisk* disc, const wchar_t* name, FileProgressObject* fp, DatadiskNode* parent)
{
    if (!name || !name[0]) {
        Fail(disc, ORV_ERR_INVALID_PARAMETER);
        return Result(AddOutcome::Failed);
    }
    DatadiskNode* node = AllocNode(disc);
    if (!node) {
        Fail(disc, ORV_ERR_OUT_OF_MEMORY);
        return Result(AddOutcome::Failed);
    }
    node->findData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    FillNow(node->findData);
    return PlaceNode(disc, node, L"", name, fp, parent, false);
}

uint32_t ExistCheck(Datadisk* disc, FileProgressObject* fp)
{
    // Level by level: the root level, then every node one level deeper, in tree order.
    std::vector<DatadiskNode*> nodes;
    try {
        for (DatadiskNode* n = disc->root; n; n = n->next) nodes.push_back(n);
        for (size_t i = 0; i < nodes.size(); ++i)
            for (DatadiskNode* c = nodes[i]->firstChild; c; c = c->next) nodes.push_back(c);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    if (nodes.empty()) return ORV_ERR_NOT_FOUND;

    uint32_t result = ORV_OK;
    const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | ORV_ATTR_BOOT_IMAGE | ORV_ATTR_IMPORTED;
    for (DatadiskNode* node : nodes) {
        if (node->findData.dwFileAttributes & skip) continue;
        bool missing = false;
        HANDLE file = OpenSourceFile(node->sourcePath, FILE_ATTRIBUTE_NORMAL, &missing);
        if (IsCancelReply(AskWindow(fp, ORV_FILEMSG_CHECKING, node->sourcePath))) result = ORV_ERR_CANCELLED;
        if (file == INVALID_HANDLE_VALUE && missing) {
            SetErrorPaths(disc, node->sourcePath, node->discPath);
            // A window that is gone answers nothing: the missing source must not pass unseen.
            const FileReply r = AskWindow(fp, ORV_FILEMSG_SOURCE_MISSING, node->sourcePath);
            if (!r.answered) {
                result = ORV_ERR_SOURCE_MISSING;
            } else if (r.value == 1) {
                if (const uint32_t rc = DeleteNode(disc, node)) result = rc;
            } else if (r.value == -1) {
                result = ORV_ERR_CANCELLED;
            }
        } else if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (result != ORV_OK) break;
    }
    return result;
}

}  // namespace orv

using namespace orv;

// ---- Exports ------------------------------------------------------------------------------------
ORV_API HDATADISKFILE ORV_CALL MST_AddDatadiskFile(HDATADISK disk, const wchar_t* source, const wchar_t* discPath)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return BadNodeHandle();
    if (!source || !discPath) {
        Fail(disc, ORV_ERR_INVALID_PARAMETER);
        return BadNodeHandle();
    }
    const DWORD attributes = GetFileAttributesW(source);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetErrorPaths(disc, source, L"");
        Fail(disc, ORV_ERR_SOURCE_MISSING);
        return BadNodeHandle();
    }
    AddRequest request;
    try {
        request = AddRequest{TrimTrailingBackslashes(source), discPath, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
    } catch (const std::bad_alloc&) {
        Fail(disc, ORV_ERR_OUT_OF_MEMORY);
        return BadNodeHandle();
    }
    if (CheckIllegalCharacters(LastComponent(request.source.c_str()))) {
        Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
        return BadNodeHandle();
    }
    if (const uint32_t rc = CheckDiscPathArgument(discPath)) {
        Fail(disc, rc);
        return BadNodeHandle();
    }
    disc->lastError = ORV_OK;
    return reinterpret_cast<HDATADISKFILE>(RunAdd(disc, request, nullptr));
}

ORV_API unsigned long ORV_CALL MST_AddDatadiskFileProgress(HDATADISK disk, const wchar_t* source,
                                                           const wchar_t* discPath, HFILEPROGRESS fileProgress)
{
    Datadisk* disc = LookupDatadisk(disk);
    FileProgressObject* fp = nullptr;
    if (!disc || ResolveFileProgress(fileProgress, &fp) != ORV_OK) return ORV_ERR_INVALID_HANDLE;
    if (!source || !discPath) return Fail(disc, ORV_ERR_INVALID_PARAMETER);
    AddRequest request;
    try {
        request.source = TrimTrailingBackslashes(source);
        request.discPath = discPath;  // the worker works on its own copies
    } catch (const std::bad_alloc&) {
        return Fail(disc, ORV_ERR_OUT_OF_MEMORY);
    }
    if (CheckIllegalCharacters(LastComponent(request.source.c_str()))) return Fail(disc, ORV_ERR_ILLEGAL_CHARACTER);
    const DWORD attributes = GetFileAttributesW(source);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetErrorPaths(disc, source, L"");
        return Fail(disc, ORV_ERR_SOURCE_MISSING);
    }
    request.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (const uint32_t rc = CheckDiscPathArgument(discPath)) return Fail(disc, rc);
    disc->lastError = ORV_OK;
    const DiscJobHold hold(disc);
    const uint32_t rc = StartFileJob(fp, [disc, fp, request, hold]() { return RunAdd(disc, request, fp); });
    if (rc != ORV_OK) return Fail(disc, rc);
    return ORV_OK;
}

ORV_API unsigned long ORV_CALL MST_ExistCheckDatadiskFile(HDATADISK disk, HFILEPROGRESS fileProgress)
{
    Datadisk* disc = LookupDatadisk(disk);
    if (!disc) return ORV_ERR_INVALID_HANDLE;
    if (!fileProgress) {
        const uint32_t rc = ExistCheck(disc, nullptr);
        if (rc != ORV_OK) Fail(disc, rc);
        return rc;
    }
    FileProgressObject* fp = nullptr;
    if (ResolveFileProgress(fileProgress, &fp) != ORV_OK) return ORV_ERR_INVALID_HANDLE;
    const DiscJobHold hold(disc);
    const uint32_t rc = StartFileJob(fp, [disc, fp, hold]() -> LONG_PTR { return ExistCheck(disc, fp); });
    if (rc != ORV_OK) return Fail(disc, rc);
    return ORV_OK;
}
