// A file written whole or not at all: the data goes to a temporary file beside the target, which
// takes the target's name only when everything was written. A failed write (a full disk, a lost
// share) leaves the previous file as it was.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace orv {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { Discard(); }

    // ORV_OK, or ORV_ERR_CREATE_FILE when no temporary file can be made beside the target.
    uint32_t Open(const wchar_t* target);
    HANDLE Handle() const { return file_; }
    // Closes the temporary file and gives it the target's name. ORV_OK, ORV_ERR_WRITE_FILE (the
    // close failed) or ORV_ERR_CREATE_FILE (the target cannot be replaced); on failure the
    // temporary file is gone and the target unchanged.
    uint32_t Commit();
    // Closes and deletes the temporary file; the target stays as it was.
    void Discard();

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring target_;
    std::wstring temp_;
};

}  // namespace orv
