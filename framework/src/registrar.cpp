// Registry scripts: parsed into a tree of keys first, then written or removed.
#include "atlmodule.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

// Text passes through three stages: Tokenize cuts it into tokens and fills in the %name%
// replacements, Parser builds roots with nested keys by recursive descent, and Write or Remove
// walks that tree against the registry. No registry call is made until the entire script has
// parsed, so a malformed script changes nothing. Registering stops at the first error and leaves
// what was already written in place, while unregistering goes on to the next key and reports the
// last error. The tree holds its own copies of the strings, so the tokens are needed only while
// parsing.
struct RegValue {
    std::wstring name;  // empty: the key's default value
    bool isNumber = false;
    std::wstring text;
    DWORD number = 0;
};

// The two flags come from a prefix in the script. Key reads at most one prefix, so they are not
// set together; noRemove matters to Remove and forceRemove to Write.
struct RegKey {
    std::wstring name;
    bool noRemove = false;
    bool forceRemove = false;
    std::vector<RegValue> values;
    std::vector<RegKey> children;
};

struct RegRoot {
    HKEY hKey;
    std::vector<RegKey> keys;
};

struct Token {
    std::wstring text;
    // Set for text written in single quotes. Is refuses quoted tokens, so a quoted '{' or 'val'
    // can serve as a name instead of as syntax.
    bool quoted = false;
    bool Is(const wchar_t* s) const { return !quoted && _wcsicmp(text.c_str(), s) == 0; }
};

// Replacements are made inside single tokens, so that a replacement text can never change the
// shape of the script.
bool Replace(const std::wstring& in, const _ATL_REGMAP_ENTRY* map, std::wstring* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != L'%') {
            out->push_back(in[i]);
            continue;
        }
        // A % without a partner makes the script invalid. For a%X%b, i is 1 and end is 3, which
        // gives the name X; i then moves to end, and the loop's own step continues at b.
        size_t end = in.find(L'%', i + 1);
        if (end == std::wstring::npos) return false;
        std::wstring name = in.substr(i + 1, end - i - 1);
        // Two percent signs in a row stand for one literal %.
        if (name.empty()) {
            out->push_back(L'%');
        } else {
            // The map ends at the entry with a null szKey. A null map counts as empty, so an
            // unknown name fails the script instead of staying in the text.
            const _ATL_REGMAP_ENTRY* e = map;
            while (e && e->szKey && _wcsicmp(e->szKey, name.c_str()) != 0) ++e;
            if (!e || !e->szKey) return false;
            *out += e->szData ? e->szData : L"";
        }
        i = end;
    }
    return true;
}

bool Tokenize(LPCWSTR s, const _ATL_REGMAP_ENTRY* map, std::vector<Token>* tokens)
{
    while (*s) {
        if (std::iswspace(*s)) {
            ++s;
            continue;
        }
        Token t;
        if (*s == L'{' || *s == L'}' || *s == L'=') {
            t.text.assign(1, *s++);
        } else if (*s == L'\'') {
            t.quoted = true;
            std::wstring raw;
            // Inside quotes, two quotes in a row stand for one, so 'it''s' becomes it's. Meeting
            // the terminator before the closing quote is an error.
            for (++s;; ++s) {
                if (!*s) return false;
                if (*s == L'\'') {
                    if (s[1] != L'\'') break;
                    ++s;
                }
                raw.push_back(*s);
            }
            ++s;
            if (!Replace(raw, map, &t.text)) return false;
        } else {
            // A bare word also ends at a brace, an equals sign or a quote, so no spaces are needed
            // around those. Replacement comes after the cut, so a value with spaces stays in one
            // token.
            std::wstring raw;
            while (*s && !std::iswspace(*s) && *s != L'{' && *s != L'}' && *s != L'=' && *s != L'\'') raw.push_back(*s++);
            if (!Replace(raw, map, &t.text)) return false;
        }
        tokens->push_back(t);
    }
    return true;
}

// Keeps a reference to the tokens and hands out references into them, so the vector must outlive
// the parser and must not change meanwhile.
class Parser {
public:
    explicit Parser(const std::vector<Token>& t) : t_(t) {}

    // Reads blocks of a root name and its keys in braces until the tokens run out; an empty script
    // succeeds with no roots. After a failure, roots may still hold the blocks that parsed before
    // it.
    bool Script(std::vector<RegRoot>* roots)
    {
        while (pos_ < t_.size()) {
            RegRoot root{};
            if (!RootKey(Next(), &root.hKey) || !Expect(L"{")) return false;
            while (!Peek(L"}")) {
                RegKey key;
                if (AtEnd() || !Key(&key)) return false;
                root.keys.push_back(key);
            }
            ++pos_;
            roots->push_back(root);
        }
        return true;
    }

private:
    bool AtEnd() const { return pos_ >= t_.size(); }
    bool Peek(const wchar_t* s) const { return !AtEnd() && t_[pos_].Is(s); }
    const Token& Next()
    {
        // Past the end, callers get an empty unquoted token. RootKey, Name and Data refuse it, so
        // a truncated script fails without extra end checks.
        static const Token none;
        return AtEnd() ? none : t_[pos_++];
    }
    bool Expect(const wchar_t* s)
    {
        if (!Peek(s)) return false;
        ++pos_;
        return true;
    }
    static bool Name(const Token& t) { return t.quoted || (!t.text.empty() && t.text != L"{" && t.text != L"}" && t.text != L"="); }

    static bool RootKey(const Token& t, HKEY* out)
    {
        static const struct {
            const wchar_t* shortName;
            const wchar_t* longName;
            HKEY hKey;
        } roots[] = {{L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                     {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                     {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                     {L"HKU", L"HKEY_USERS", HKEY_USERS}};
        for (const auto& r : roots)
            if (t.Is(r.shortName) || t.Is(r.longName)) {
                *out = r.hKey;
                return true;
            }
        return false;
    }

    bool Data(RegValue* v)
    {
        const Token& type = Next();
        const Token& data = Next();
        if (type.Is(L"s")) {
            if (!data.quoted) return false;
            v->text = data.text;
            return true;
        }
        if (type.Is(L"d")) {
            // Empty text has to be refused here, because wcstoul would leave end at the terminator
            // and the check below would take that for success.
            if (data.text.empty()) return false;
            wchar_t* end = nullptr;
            // Base 0 lets the prefix choose the base: 16 and 0x10 both give 16, while 010 is octal
            // and gives 8. Leftover characters, as in 12x, refuse the value.
            unsigned long n = wcstoul(data.text.c_str(), &end, 0);
            if (*end) return false;
            v->isNumber = true;
            v->number = (DWORD)n;
            return true;
        }
        return false;
    }

    bool Key(RegKey* key)
    {
        if (Peek(L"NoRemove")) {
            key->noRemove = true;
            ++pos_;
        } else if (Peek(L"ForceRemove")) {
            key->forceRemove = true;
            ++pos_;
        }
        const Token& name = Next();
        // Checked after replacement. An empty name would make the registry calls act on the parent
        // key itself, and a backslash would turn one name into a path of several keys.
        if (!Name(name) || name.text.empty() || name.text.find(L'\\') != std::wstring::npos) return false;
        key->name = name.text;
        if (Expect(L"=")) {
            RegValue def;
            if (!Data(&def)) return false;
            key->values.push_back(def);
        }
        if (!Expect(L"{")) return true;
        while (!Expect(L"}")) {
            if (AtEnd()) return false;
            // Only an unquoted val introduces a named value; anything else is parsed as a child
            // key by recursion.
            if (Peek(L"val")) {
                ++pos_;
                RegValue v;
                const Token& vname = Next();
                if (!Name(vname) || !Expect(L"=") || !Data(&v)) return false;
                v.name = vname.text;
                key->values.push_back(v);
            } else {
                RegKey child;
                if (!Key(&child)) return false;
                key->children.push_back(child);
            }
        }
        return true;
    }

    const std::vector<Token>& t_;
    size_t pos_ = 0;
};

// Removes a key with everything below it (RegDeleteTreeW does not exist before Vista).
LONG DeleteTree(HKEY parent, LPCWSTR name)
{
    HKEY key;
    LONG rc = ::RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    wchar_t child[256];
    for (;;) {
        DWORD len = 256;
        // Index 0 is right on each pass, because deleting a child moves the next one into its
        // place. The loop ends normally with ERROR_NO_MORE_ITEMS, and only then can the key go,
        // since RegDeleteKeyW refuses a key that has subkeys. The buffer fits the longest key
        // name, 255 characters, and its terminator.
        rc = ::RegEnumKeyExW(key, 0, child, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        rc = DeleteTree(key, child);
        if (rc != ERROR_SUCCESS) break;
    }
    ::RegCloseKey(key);
    if (rc != ERROR_NO_MORE_ITEMS) return rc;
    return ::RegDeleteKeyW(parent, name);
}

LONG Write(HKEY parent, const RegKey& k)
{
    if (k.forceRemove) {
        LONG rc = DeleteTree(parent, k.name.c_str());
        if (rc != ERROR_SUCCESS) return rc;
    }
    HKEY key;
    LONG rc = ::RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    for (const RegValue& v : k.values) {
        LPCWSTR name = v.name.empty() ? nullptr : v.name.c_str();
        // The size of a string value is in bytes and includes the terminator: abc gives (3 + 1) *
        // 2 = 8.
        if (v.isNumber)
            rc = ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof(DWORD));
        else
            rc = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                                  (DWORD)((v.text.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) break;
    }
    for (size_t i = 0; rc == ERROR_SUCCESS && i < k.children.size(); ++i) rc = Write(key, k.children[i]);
    ::RegCloseKey(key);
    return rc;
}

// Without noRemove the key goes with everything below it, whether the script lists it or not, so a
// key shared with other programs must carry NoRemove. With the flag, only the listed named values
// and the listed children are handled, each child by its own flag.
LONG Remove(HKEY parent, const RegKey& k)
{
    if (!k.noRemove) return DeleteTree(parent, k.name.c_str());
    HKEY key;
    LONG rc = ::RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    for (const RegValue& v : k.values) {
        if (v.name.empty()) continue;  // the default value belongs to the kept key
        LONG r = ::RegDeleteValueW(key, v.name.c_str());
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) rc = r;
    }
    for (const RegKey& c : k.children) {
        LONG r = Remove(key, c);
        if (r != ERROR_SUCCESS) rc = r;
    }
    ::RegCloseKey(key);
    return rc;
}

}  // namespace

HRESULT AtlRunRegistryScript(LPCWSTR lpszScript, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries)
{
    if (!lpszScript) return E_INVALIDARG;
    std::vector<Token> tokens;
    std::vector<RegRoot> roots;
    if (!Tokenize(lpszScript, pMapEntries, &tokens) || !Parser(tokens).Script(&roots))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    LONG rc = ERROR_SUCCESS;
    for (const RegRoot& root : roots)
        for (const RegKey& k : root.keys) {
            LONG r = bRegister ? Write(root.hKey, k) : Remove(root.hKey, k);
            if (r != ERROR_SUCCESS) {
                rc = r;
                if (bRegister) return HRESULT_FROM_WIN32(rc);
            }
        }
    return HRESULT_FROM_WIN32(rc);
}
