// The settings store against the prefix's real registry, in a scratch key per test.
#include "kelvas_fixture.h"

#include "shell/registry_ctrl.h"

#include <shlwapi.h>

#include <string>
#include <vector>

namespace {

const wchar_t kScratch[] = L"Software\\Vorante\\Quorvane\\Kelvas\\RegistryCtrlTest";

// Gives each test an absent scratch key. It is deleted before the test as well as after it, since
// a run that broke off may have left values behind.
class RegistryCtrlTest : public ::testing::Test {
protected:
    void SetUp() override { ::SHDeleteKeyW(HKEY_CURRENT_USER, kScratch); }
    void TearDown() override { ::SHDeleteKeyW(HKEY_CURRENT_USER, kScratch); }
    // Opens the key with the plain API and never creates it. Asking through reg would not do, as
    // its queries create a missing key.
    bool KeyExists()
    {
        HKEY k = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kScratch, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        ::RegCloseKey(k);
        return true;
    }
    // Writes past CRegistryCtrl, so that a test can store types and sizes the class's own setters
    // would not produce. The size is in bytes. A failed ASSERT_EQ here leaves only this helper;
    // the calling test goes on.
    void RawSet(LPCWSTR name, DWORD type, const void* data, DWORD size)
    {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, ::RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size));
        ::RegCloseKey(k);
    }
    CRegistryCtrl reg;
};

TEST_F(RegistryCtrlTest, RoundTripsOfEachType)
{
    EXPECT_EQ(ERROR_SUCCESS, reg.SetDWORDValue(HKEY_CURRENT_USER, kScratch, L"D", 0xDEADBEEF));
    EXPECT_EQ(ERROR_SUCCESS, reg.SetStringValue(HKEY_CURRENT_USER, kScratch, L"S", CString(L"C:\\Temp dir\\x")));
    // The zero in the middle shows that binary data is kept by its length and not cut like text.
    const BYTE bin[] = {1, 2, 3, 0, 5};
    EXPECT_EQ(ERROR_SUCCESS, reg.SetBinaryValue(HKEY_CURRENT_USER, kScratch, L"B", bin, sizeof bin));

    DWORD d = 0;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryDWORDValue(HKEY_CURRENT_USER, kScratch, L"D", &d));
    EXPECT_EQ(0xDEADBEEFu, d);
    CString s;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryStringValue(HKEY_CURRENT_USER, kScratch, L"S", &s));
    EXPECT_STREQ(L"C:\\Temp dir\\x", (LPCWSTR)s);
    EXPECT_EQ(28u, reg.QueryValueSize(HKEY_CURRENT_USER, kScratch, L"S", REG_SZ));  // (13 + 1) x 2
    EXPECT_EQ(5u, reg.QueryValueSize(HKEY_CURRENT_USER, kScratch, L"B", REG_BINARY));
    BYTE back[5] = {};
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryBinaryValue(HKEY_CURRENT_USER, kScratch, L"B", back, sizeof back));
    EXPECT_EQ(0, memcmp(bin, back, sizeof bin));
    // The key exists by now, so this checks that creating it again still counts as success.
    EXPECT_EQ(ERROR_SUCCESS, reg.CreateKey(HKEY_CURRENT_USER, kScratch));
}

TEST_F(RegistryCtrlTest, MissingKeyIsCreatedAndReadsNothing)
{
    ASSERT_FALSE(KeyExists());
    // A value no query would produce by itself: still 77 afterwards means the failed query left
    // the caller's default alone.
    DWORD d = 77;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.QueryDWORDValue(HKEY_CURRENT_USER, kScratch, L"D", &d));
    EXPECT_EQ(77u, d);
    // The failed query itself made the key, which is why the same query is repeated below: the
    // first meets a missing key, the second a missing value, and both must answer alike.
    EXPECT_TRUE(KeyExists());
    // The key exists now but the value does not.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.QueryDWORDValue(HKEY_CURRENT_USER, kScratch, L"D", &d));
    EXPECT_EQ(77u, d);
    CString s = L"default";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.QueryStringValue(HKEY_CURRENT_USER, kScratch, L"S", &s));
    EXPECT_STREQ(L"default", (LPCWSTR)s);
}

TEST_F(RegistryCtrlTest, StringLimitsAndEmptyValue)
{
    // The limit is 260 characters with the terminator: 259 + 1 take 520 bytes and fit, 260 + 1
    // take 522 and give ERROR_MORE_DATA. An empty value is the odd case: the query succeeds, yet
    // the caller's string stays as it was.
    struct Row {
        const char* name;
        int chars;          // characters written
        bool terminated;    // with the terminating NUL
        LONG result;
        bool taken;
    } rows[] = {
        {"259 characters", 259, true, ERROR_SUCCESS, true},
        {"260 characters", 260, true, ERROR_MORE_DATA, false},
        {"empty", 0, true, ERROR_SUCCESS, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::wstring text((size_t)r.chars, L'x');
        // Different first and last characters make a shifted or shortened result show up in the
        // comparison.
        if (r.chars) text[0] = L'A', text[(size_t)r.chars - 1] = L'Z';
        RawSet(L"S", REG_SZ, text.c_str(), (DWORD)((r.chars + (r.terminated ? 1 : 0)) * sizeof(wchar_t)));
        CString out = L"unchanged";
        EXPECT_EQ(r.result, reg.QueryStringValue(HKEY_CURRENT_USER, kScratch, L"S", &out));
        EXPECT_STREQ(r.taken ? text.c_str() : L"unchanged", (LPCWSTR)out);
    }
    // 520 bytes without a terminator: Windows reads them whole (and the text is terminated
    // after them), Wine asks for room for a terminator; either way nothing past the buffer.
    {
        std::wstring text(260, L'y');
        // The byte count leaves out the terminator: 260 x 2 = 520, exactly the size of the longest
        // accepted value, but with no NUL inside it.
        RawSet(L"S", REG_SZ, text.c_str(), 520);
        CString out = L"unchanged";
        LONG rc = reg.QueryStringValue(HKEY_CURRENT_USER, kScratch, L"S", &out);
        if (rc == ERROR_SUCCESS) {
            EXPECT_STREQ(text.c_str(), (LPCWSTR)out);
        } else {
            EXPECT_EQ(ERROR_MORE_DATA, rc);
            EXPECT_STREQ(L"unchanged", (LPCWSTR)out);
        }
    }
    // A value of another type is not taken either.
    DWORD d = 5;
    RawSet(L"S", REG_DWORD, &d, sizeof d);
    CString out = L"unchanged";
    // The result code is left open here; what counts is that the caller's string is not
    // overwritten by a DWORD.
    reg.QueryStringValue(HKEY_CURRENT_USER, kScratch, L"S", &out);
    EXPECT_STREQ(L"unchanged", (LPCWSTR)out);
}

TEST_F(RegistryCtrlTest, OnlyFourByteValuesAreTakenAsDword)
{
    // The size decides, not the type: four bytes of REG_BINARY pass, while two, one or eight bytes
    // fail whatever their type.
    struct Row {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        bool taken;
    } rows[] = {
        {"DWORD", REG_DWORD, {1, 2, 3, 4}, true},
        {"4-byte binary (the type is not checked)", REG_BINARY, {9, 0, 0, 0}, true},
        {"2-byte string", REG_SZ, {'A', 0}, false},
        {"1-byte binary", REG_BINARY, {7}, false},
        {"8-byte QWORD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RawSet(L"D", r.type, r.data.data(), (DWORD)r.data.size());
        // A fill pattern that none of the rows contains, so even a partly written result would be
        // noticed after a refusal.
        DWORD d = 0xCCCCCCCC;
        LONG rc = reg.QueryDWORDValue(HKEY_CURRENT_USER, kScratch, L"D", &d);
        if (r.taken) {
            EXPECT_EQ(ERROR_SUCCESS, rc);
            DWORD want = 0;
            // The expected number is built from the same bytes in memory order: {9, 0, 0, 0} gives
            // 9 and {1, 2, 3, 4} gives 0x04030201.
            memcpy(&want, r.data.data(), 4);
            EXPECT_EQ(want, d);
        } else {
            // Rows fail for different reasons, so any error code will do.
            EXPECT_NE(ERROR_SUCCESS, rc);
            EXPECT_EQ(0xCCCCCCCCu, d);
        }
    }
}

TEST_F(RegistryCtrlTest, BinaryCapacityAndSizeByType)
{
    const BYTE bin[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(ERROR_SUCCESS, reg.SetBinaryValue(HKEY_CURRENT_USER, kScratch, L"B", bin, sizeof bin));
    // Half the room the 16-byte value needs. The 0xEE fill proves that a refused read copies
    // nothing, not even the first eight bytes.
    BYTE small[8];
    memset(small, 0xEE, sizeof small);
    EXPECT_EQ(ERROR_MORE_DATA, reg.QueryBinaryValue(HKEY_CURRENT_USER, kScratch, L"B", small, sizeof small));
    for (BYTE b : small) EXPECT_EQ(0xEE, b);
    // A type other than the stored one gives size 0, the same answer as for a missing value; a
    // caller cannot tell the two apart.
    EXPECT_EQ(0u, reg.QueryValueSize(HKEY_CURRENT_USER, kScratch, L"B", REG_SZ));
    EXPECT_EQ(0u, reg.QueryValueSize(HKEY_CURRENT_USER, kScratch, L"missing", REG_BINARY));
    EXPECT_EQ(16u, reg.QueryValueSize(HKEY_CURRENT_USER, kScratch, L"B", REG_BINARY));
}

// Values for the host to read back with `wine reg query` (the host test checks them).
TEST(RegistryCtrlHost, WritesValuesForTheHostCheck)
{
    // Outside the scratch key and without the fixture, so no TearDown deletes these values before
    // the host reads them.
    const wchar_t key[] = L"Software\\Vorante\\Quorvane\\Kelvas\\HostCheck";
    CRegistryCtrl reg;
    EXPECT_EQ(ERROR_SUCCESS, reg.SetDWORDValue(HKEY_CURRENT_USER, key, L"CurrentWriteMode", 15001));
    EXPECT_EQ(ERROR_SUCCESS, reg.SetStringValue(HKEY_CURRENT_USER, key, L"TempPath", CString(L"C:\\my temp folder")));
    const BYTE bin[] = {0xAB, 0xCD, 0x01};
    EXPECT_EQ(ERROR_SUCCESS, reg.SetBinaryValue(HKEY_CURRENT_USER, key, L"BinaryDataDirPath", bin, sizeof bin));
}

}  // namespace
