// Registry scripts run against a scratch key of HKCU, read back with the plain registry calls.
#include <gtest/gtest.h>

#include "atlmodule.h"

#include <shlwapi.h>

#include <string>

namespace {

// All the scripts work below this key and mark it and Software as NoRemove, so that unregistering
// does not delete the user's whole Software key.
const wchar_t kBase[] = L"Software\\OrvRegistrarTest";

// The argument starts with a backslash, or is empty to ask for the base key itself. Any failure to
// open counts as missing.
bool KeyExists(const std::wstring& sub)
{
    HKEY k;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kBase) + sub).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    ::RegCloseKey(k);
    return true;
}

// The value's text, "<none>" when missing, "<dword N>" for a number.
std::wstring Value(const std::wstring& sub, const wchar_t* name)
{
    HKEY k;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kBase) + sub).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<none>";
    BYTE buf[512] = {};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    // A null name reads the default value of the key.
    LONG rc = ::RegQueryValueExW(k, name, nullptr, &type, buf, &size);
    ::RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return L"<none>";
    if (type == REG_DWORD) return L"<dword " + std::to_wstring(*reinterpret_cast<DWORD*>(buf)) + L">";
    return reinterpret_cast<wchar_t*>(buf);
}

class Registrar : public ::testing::Test {
protected:
    // Also clears what an interrupted run left behind. The result is ignored because the key is
    // normally absent.
    void SetUp() override { ::SHDeleteKeyW(HKEY_CURRENT_USER, kBase); }
    void TearDown() override { ::SHDeleteKeyW(HKEY_CURRENT_USER, kBase); }
};

// The null pair ends the table. NAME holds a quote on purpose, to show that replacement text needs
// no doubling.
const _ATL_REGMAP_ENTRY kMap[] = {{L"APPID", L"{11111111-2222-3333-4444-555555555555}"}, {L"NAME", L"it's"}, {nullptr, nullptr}};

// The containers are marked NoRemove, while the two keys inside AppID are not, so only those two
// go when the script is run for removal. The first sets its default value and the second a named
// one.
const wchar_t kAppScript[] =
    L"HKCU\r\n{\r\n\tNoRemove Software\r\n\t{\r\n\t\tNoRemove OrvRegistrarTest\r\n\t\t{\r\n"
    L"\t\t\tNoRemove AppID\r\n\t\t\t{\r\n"
    L"\t\t\t\t'%APPID%' = s 'Kelvas'\r\n"
    L"\t\t\t\t'Kelvas.EXE'\r\n\t\t\t\t{\r\n\t\t\t\t\tval AppID = s '%APPID%'\r\n\t\t\t\t}\r\n"
    L"\t\t\t}\r\n\t\t}\r\n\t}\r\n}\r\n";

TEST_F(Registrar, RegistersAndRemovesTheAppIdEntriesButKeepsNoRemoveKeys)
{
    // TRUE registers and FALSE removes, using the same script and map.
    ASSERT_EQ(S_OK, AtlRunRegistryScript(kAppScript, TRUE, kMap));
    EXPECT_EQ(L"Kelvas", Value(L"\\AppID\\{11111111-2222-3333-4444-555555555555}", nullptr));
    EXPECT_EQ(L"{11111111-2222-3333-4444-555555555555}", Value(L"\\AppID\\Kelvas.EXE", L"AppID"));

    // Something else under the kept key survives the removal.
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueW(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\AppID\\Other").c_str(), REG_SZ, L"x", 2));
    ASSERT_EQ(S_OK, AtlRunRegistryScript(kAppScript, FALSE, kMap));
    EXPECT_FALSE(KeyExists(L"\\AppID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_FALSE(KeyExists(L"\\AppID\\Kelvas.EXE"));
    EXPECT_TRUE(KeyExists(L"\\AppID"));
    EXPECT_TRUE(KeyExists(L"\\AppID\\Other"));
    // Removing what is not there is no error.
    EXPECT_EQ(S_OK, AtlRunRegistryScript(kAppScript, FALSE, kMap));
}

TEST_F(Registrar, RemovesAKeyWithEverythingBelowIt)
{
    const wchar_t script[] = L"HKEY_CURRENT_USER { NoRemove Software { NoRemove OrvRegistrarTest { Top { Mid { Low = s 'x' } } } } }";
    ASSERT_EQ(S_OK, AtlRunRegistryScript(script, TRUE, nullptr));
    // RegSetValueW creates the missing keys on the way. They are unknown to the script, yet must
    // vanish with Top, which is not marked NoRemove.
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueW(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\Top\\Mid\\Extra\\Deeper").c_str(), REG_SZ, L"y", 2));
    ASSERT_EQ(S_OK, AtlRunRegistryScript(script, FALSE, nullptr));
    EXPECT_FALSE(KeyExists(L"\\Top"));
    EXPECT_TRUE(KeyExists(L""));
}

TEST_F(Registrar, ValuesReplacementsAndQuotes)
{
    // In quoted text %% stands for one percent sign and '' for one quote, and braces are plain
    // characters. The last value therefore gets double braces, one pair from the script and one
    // from the replacement.
    const wchar_t script[] =
        L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { K { val Text = s '%NAME% 100%% ''sure''' "
        L"val Count = d 42 val Hex = d 0x10 val 'Quoted Name' = s '{%APPID%}' } } } }";
    ASSERT_EQ(S_OK, AtlRunRegistryScript(script, TRUE, kMap));
    EXPECT_EQ(L"it's 100% 'sure'", Value(L"\\K", L"Text"));
    EXPECT_EQ(L"<dword 42>", Value(L"\\K", L"Count"));
    EXPECT_EQ(L"<dword 16>", Value(L"\\K", L"Hex"));
    EXPECT_EQ(L"{{11111111-2222-3333-4444-555555555555}}", Value(L"\\K", L"Quoted Name"));
}

// A faulty script is refused as a whole: nothing of its good first part is written.
TEST_F(Registrar, FaultyScriptsWriteNothing)
{
    // Most of these would create the key A if written piece by piece. In the last one the whole
    // first root is correct, so the script must be checked to its end before anything is written.
    static const struct {
        const char* name;
        const wchar_t* script;
    } cases[] = {
        {"unknown root", L"HKXX { A }"},
        {"missing brace", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { A = s 'x' }"},
        {"unterminated quote", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { A = s 'x } } }"},
        {"unknown replacement", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { A = s '%NOPE%' } } }"},
        {"unknown value type", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { A { val v = b 'x' } } } }"},
        {"bad number", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { A { val v = d 12x } } } }"},
        {"path in a key name", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { 'A\\B' } } }"},
        {"second root faulty", L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { A } } } HKCU { = }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FAILED(AtlRunRegistryScript(c.script, TRUE, kMap)));
        EXPECT_FALSE(KeyExists(L"\\A"));
    }
}

// A replacement text holding quotes and braces stays one value: it cannot add keys.
TEST_F(Registrar, ReplacementTextCannotChangeTheScript)
{
    // Pasted into the script before parsing, this text would close the quote and the key and then
    // open a key named Evil. It stays a value only if replacement happens after the quoted text
    // has been recognised.
    const _ATL_REGMAP_ENTRY map[] = {{L"X", L"a' } Evil { '"}, {nullptr, nullptr}};
    const wchar_t script[] = L"HKCU { NoRemove Software { NoRemove OrvRegistrarTest { K = s '%X%' } } }";
    ASSERT_EQ(S_OK, AtlRunRegistryScript(script, TRUE, map));
    EXPECT_EQ(L"a' } Evil { '", Value(L"\\K", nullptr));
    EXPECT_FALSE(KeyExists(L"\\Evil"));
}

}  // namespace
