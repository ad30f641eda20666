/*
 * Takes CFile through opening, sharing, reading, seeking, truncating, status and removal on one
 * real file in the folder named by ORV_WORK. The steps depend on their order: the file must be
 * missing at first, is then filled with ten bytes, and is removed at the end. Each later length
 * check relies on those ten bytes.
 */
#include <gtest/gtest.h>

#include "afxwin.h"

#include <string>

namespace {

std::wstring Work()
{
    wchar_t buf[MAX_PATH] = {0};
    DWORD n = ::GetEnvironmentVariableW(L"ORV_WORK", buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    ::CreateDirectoryW(buf, nullptr);
    return buf;
}

TEST(CFileTest, OpenModesReadWriteSeek)
{
    std::wstring dir = Work();
    ASSERT_FALSE(dir.empty());
    CString path((dir + L"\\cfile.bin").c_str());
    CFile::Remove(path);

    CFile f;
    EXPECT_FALSE(f.Open(path, CFile::modeRead)) << "a missing file is not created for reading";
    // Read straight after the failed Open, before another call can replace the error code.
    EXPECT_EQ(::GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite));
    EXPECT_TRUE(f.Write("0123456789", 10));
    EXPECT_EQ(f.GetLength(), 10u);
    // Four back from the end of ten bytes is offset 6, so the next read returns four bytes
    // although sixteen are asked for.
    EXPECT_EQ(f.Seek(-4, CFile::end), 6u);
    char buf[16] = {0};
    EXPECT_EQ(f.Read(buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "6789");
    EXPECT_EQ(f.Read(buf, 4), 0u) << "end of file";
    EXPECT_EQ(f.GetFileName(), L"cfile.bin");

    CFile reader;
    EXPECT_TRUE(reader.Open(path, CFile::modeRead | CFile::shareDenyNone)) << "readers may share with a writer";
    CFile writer;
    EXPECT_FALSE(writer.Open(path, CFile::modeWrite | CFile::shareDenyNone)) << "the first handle denies writers";
    reader.Close();
    f.Close();

    struct Case {
        const char* name;
        UINT flags;
        ULONGLONG lengthAfterOpen;
    } cases[] = {
        {"create truncates", CFile::modeCreate | CFile::modeWrite, 0},
        {"create without truncating", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, 10},
        {"plain open keeps the content", CFile::modeWrite, 10},
    };
    // Every case writes the ten bytes anew, so the truncating one does not affect the others. The
    // last case keeps the content, which the size check after the loop needs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFile w(path, CFile::modeCreate | CFile::modeWrite);
        ASSERT_TRUE(w.Write("0123456789", 10));
        w.Close();
        CFile g;
        ASSERT_TRUE(g.Open(path, c.flags));
        EXPECT_EQ(g.GetLength(), c.lengthAfterOpen);
    }

    CFileStatus st;
    ASSERT_TRUE(CFile::GetStatus(path, st));
    EXPECT_EQ(st.m_size, 10u);
    EXPECT_GT(st.m_mtime.GetYear(), 2000);
    EXPECT_TRUE(CFile::Remove(path));
    EXPECT_FALSE(CFile::Remove(path)) << "removing a missing file reports failure";
    EXPECT_FALSE(CFile::GetStatus(path, st));
    EXPECT_EQ(st.m_size, 0u);
}

}  // namespace
