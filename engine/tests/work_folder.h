// A fresh folder of files under the test program's work folder (ORV_WORK), for tests that add
// files of the computer.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace test {

// Gives each test its own empty folder on disk and takes it away afterwards. WorkFolder's
// constructor picks the base folder, clears leftovers with RemoveTree and makes the folder anew;
// its destructor runs RemoveTree again. Path only joins names, while Dir and File also create what
// they name, and WriteBytes and ReadBytes move raw content under the same root. RemoveTree goes
// depth first, because RemoveDirectoryW refuses a folder that still has entries.
inline void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // DeleteFileW refuses a read-only file, which File can make through its attributes
            // argument, so the attributes are reset first.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &fd));
        // The open search holds a handle on the folder, so it is closed before the folder itself
        // is removed.
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

class WorkFolder {
public:
    explicit WorkFolder(const std::wstring& name)
    {
        wchar_t base[MAX_PATH] = {};
        if (!GetEnvironmentVariableW(L"ORV_WORK", base, MAX_PATH)) GetTempPathW(MAX_PATH, base);
        std::wstring b = base;
        while (!b.empty() && b.back() == L'\\') b.pop_back();
        CreateDirectoryW(b.c_str(), nullptr);
        root_ = b + L"\\" + name;
        // CreateDirectoryW fails on an existing folder, so what an aborted run left under this
        // name goes first. Two live objects must not share a name.
        RemoveTree(root_);
        EXPECT_TRUE(CreateDirectoryW(root_.c_str(), nullptr)) << "cannot make the work folder";
    }
    ~WorkFolder() { RemoveTree(root_); }

    const std::wstring& Root() const { return root_; }
    std::wstring Path(const std::wstring& relative) const { return root_ + L"\\" + relative; }

    // Makes the folders of a relative path (every component).
    std::wstring Dir(const std::wstring& relative) const
    {
        std::wstring p = root_;
        size_t start = 0;
        // For a\b (size 3) end is 1 and then 3, which makes root\a and root\a\b; start is then 4
        // and the loop stops.
        while (start <= relative.size()) {
            size_t end = relative.find(L'\\', start);
            if (end == std::wstring::npos) end = relative.size();
            p += L"\\" + relative.substr(start, end - start);
            CreateDirectoryW(p.c_str(), nullptr);
            start = end + 1;
        }
        return p;
    }

    // The content is measured with strlen and stops at the first zero byte. WriteBytes takes a
    // counted string instead, but makes no parent folders.
    std::wstring File(const std::wstring& relative, const char* content = "data", DWORD attributes = 0) const
    {
        const size_t slash = relative.rfind(L'\\');
        if (slash != std::wstring::npos) Dir(relative.substr(0, slash));
        const std::wstring p = Path(relative);
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "cannot create a test file";
        DWORD written = 0;
        WriteFile(h, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
        CloseHandle(h);
        if (attributes) SetFileAttributesW(p.c_str(), attributes);
        return p;
    }

    void WriteBytes(const std::wstring& relative, const std::string& bytes) const
    {
        HANDLE h = CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }

    std::string ReadBytes(const std::wstring& relative) const
    {
        std::string out;
        HANDLE h = CreateFileW(Path(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A missing file gives the same empty string as an empty one.
        if (h == INVALID_HANDLE_VALUE) return out;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        CloseHandle(h);
        return out;
    }

private:
    std::wstring root_;
};

}  // namespace test
}  // namespace orv
