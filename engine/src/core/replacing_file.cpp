/*
 * Open creates a uniquely named temporary file, the caller writes through Handle, and Commit
 * closes that file before renaming it. Discard runs on request, at the next Open and in the
 * destructor, and removes what was not committed.
 */
#include "core/replacing_file.h"

#include "orvantix.h"

namespace orv {

uint32_t ReplacingFile::Open(const wchar_t* target)
{
    Discard();
    wchar_t full[MAX_PATH * 2];
    const DWORD length = GetFullPathNameW(target, MAX_PATH * 2, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return ORV_ERR_CREATE_FILE;
    try {
        target_.assign(full);
        // The last backslash is kept: C:\a.img gives C:\, whereas C: alone would mean the drive's
        // current folder. Sharing the target's folder also keeps the rename on one volume.
        const std::wstring folder = target_.substr(0, target_.find_last_of(L'\\') + 1);
        wchar_t temp[MAX_PATH * 2];
        if (!GetTempFileNameW(folder.c_str(), L"orv", 0, temp)) return ORV_ERR_CREATE_FILE;
        temp_.assign(temp);
    } catch (const std::bad_alloc&) {
        return ORV_ERR_OUT_OF_MEMORY;
    }
    file_ = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        DeleteFileW(temp_.c_str());
        temp_.clear();
        return ORV_ERR_CREATE_FILE;
    }
    return ORV_OK;
}

uint32_t ReplacingFile::Commit()
{
    if (file_ == INVALID_HANDLE_VALUE) return ORV_ERR_CREATE_FILE;
    const BOOL closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    uint32_t rc = ORV_OK;
    if (!closed)
        rc = ORV_ERR_WRITE_FILE;
    else if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
        rc = ORV_ERR_CREATE_FILE;
    if (rc != ORV_OK) DeleteFileW(temp_.c_str());
    // An empty temp_ tells Discard that there is no file left to delete.
    temp_.clear();
    return rc;
}

void ReplacingFile::Discard()
{
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!temp_.empty()) DeleteFileW(temp_.c_str());
    temp_.clear();
}

}  // namespace orv
