/*
 * Reads the strings, menus and dialog templates of one exact language from a module's resources
 * and checks that live windows show them. ORV_LANG selects the language: LanguageOfRun turns it
 * into language ids, and LanguageRunSkipReason says whether the run can go ahead. Raw resource
 * bytes come from FindData and are parsed through the bounds-checked Words reader. The two Expect
 * functions compare what the resource holds with what the window shows, then require that a
 * language other than English differs from the English resource.
 */
#include "uidriver/resource_texts.h"

#include "uidriver/uidriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace uidriver {

namespace {

// HasResource insists on the exact language first, because FindResourceExW can fall back to
// another one. The returned bytes belong to the module and are not freed; size is set only when
// the lookup succeeds.
const BYTE* FindData(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID lang, DWORD* size)
{
    if (!HasResource(module, type, name, lang)) return nullptr;
    HRSRC r = ::FindResourceExW(module, type, name, lang);
    HGLOBAL g = r ? ::LoadResource(module, r) : nullptr;
    if (!g) return nullptr;
    *size = ::SizeofResource(module, r);
    return static_cast<const BYTE*>(::LockResource(g));
}

// Returning TRUE keeps the enumeration going, so ResourceLanguages gets every language of the
// resource.
BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR param)
{
    reinterpret_cast<std::vector<LANGID>*>(param)->push_back(lang);
    return TRUE;
}

// Walks a template's words; every read is checked against its end, so a bad template ends the
// walk instead of reading past it.
class Words {
public:
    // Only pointers are kept, so the data must outlive the reader.
    Words(const BYTE* data, DWORD size) : p_(data), begin_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    // A read past the end yields 0 and clears ok_, so a caller can read several fields and check
    // ok() once afterwards.
    WORD Word()
    {
        WORD w = 0;
        Take(&w, sizeof w);
        return w;
    }
    DWORD Dword()
    {
        DWORD d = 0;
        Take(&d, sizeof d);
        return d;
    }
    void Skip(size_t n) { Take(nullptr, n); }
    // A string, or an ordinal (0xFFFF then its number), or nothing (one zero word).
    std::wstring SzOrOrd(bool* ordinal = nullptr)
    {
        if (ordinal) *ordinal = false;
        WORD first = Word();
        // An ordinal comes back as an empty string; only the flag tells it from a string that is
        // really empty.
        if (first == 0xFFFF) {
            Word();
            if (ordinal) *ordinal = true;
            return L"";
        }
        std::wstring s;
        for (WORD c = first; ok_ && c != 0; c = Word()) s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    void AlignDword()
    {
        // Alignment is counted from the start of the template, not from the memory address. At
        // offset 10 it skips 2 bytes, and at offset 12 the outer remainder turns 4 into 0.
        const size_t at = static_cast<size_t>(p_ - begin_);
        Skip((4 - at % 4) % 4);
    }

private:
    void Take(void* out, size_t n)
    {
        // Comparing n with the bytes left avoids forming a pointer past the end. Once a read has
        // failed, the position stays put and all later reads fail too.
        if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
            ok_ = false;
            return;
        }
        if (out) std::memcpy(out, p_, n);
        p_ += n;
    }
    const BYTE* p_;
    const BYTE* begin_;
    const BYTE* end_;
    bool ok_ = true;
};

}  // namespace

// There are three outcomes: an empty tag when ORV_LANG is unset, empty or too long; a tag without
// ids when it is unknown; and a full entry when it is in the table.
RunLanguage LanguageOfRun()
{
    // The id is the language looked up in the resources, while ui is what the system must report
    // as its interface language. For de_AT these differ: the resources are neutral German, the
    // interface language Austrian German.
    static const struct {
        const char* tag;
        LANGID id;
        LANGID ui;
        const char* name;
    } known[] = {
        // German and French are marked SUBLANG_NEUTRAL so that every region of them finds them.
        {"en", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), "English"},
        {"de", MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "German"},
        {"de_AT", MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_AUSTRIAN),
         "German (Austria)"},
        {"fr", MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL), MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), "French"},
        {"ja", MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN),
         "Japanese"},
        {"zh", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
         MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), "Simplified Chinese"},
    };
    char tag[8] = "";
    RunLanguage run;
    // The call returns 0 for an unset variable and the needed size when the buffer is too small,
    // so tags of up to 7 characters are accepted.
    const DWORD n = ::GetEnvironmentVariableA("ORV_LANG", tag, sizeof tag);
    if (n == 0 || n >= sizeof tag) return run;
    run.tag = tag;
    for (const auto& k : known)
        if (run.tag == k.tag) {
            run.id = k.id;
            run.ui = k.ui;
            run.name = k.name;
        }
    return run;
}

std::vector<LANGID> ResourceLanguages(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    // The list stays empty when the module has no such resource.
    std::vector<LANGID> langs;
    ::EnumResourceLanguagesW(module, type, name, &AddLanguage, reinterpret_cast<LONG_PTR>(&langs));
    return langs;
}

bool HasResource(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID lang)
{
    for (LANGID l : ResourceLanguages(module, type, name))
        if (l == lang) return true;
    return false;
}

std::wstring StringOf(HMODULE module, UINT id, LANGID lang)
{
    DWORD size = 0;
    // Strings are stored in numbered blocks of sixteen, counted from 1. String 100 is in block 100
    // / 16 + 1 = 7, at index 100 % 16 = 4.
    const BYTE* data = FindData(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), lang, &size);
    if (!data) return L"";
    // Sixteen counted strings in a block.
    Words w(data, size);
    for (UINT i = 0; i < 16 && w.ok(); ++i) {
        const WORD length = w.Word();
        if (i == id % 16) {
            std::wstring s;
            for (WORD k = 0; k < length && w.ok(); ++k) s.push_back(static_cast<wchar_t>(w.Word()));
            // A string cut short by the end of the block is dropped as a whole, so the result is
            // complete or empty. Empty therefore also stands for a missing string.
            return w.ok() ? s : L"";
        }
        // The entries have no terminator, so each one before the wanted index is passed over by
        // its length in characters.
        w.Skip(length * sizeof(WCHAR));
    }
    return L"";
}

// The menu is built anew from the template and belongs to the caller, who must destroy it. The
// result is null when the language has no such menu.
HMENU LoadMenuOf(HMODULE module, UINT id, LANGID lang)
{
    DWORD size = 0;
    const BYTE* data = FindData(module, RT_MENU, MAKEINTRESOURCEW(id), lang, &size);
    return data ? ::LoadMenuIndirectW(data) : nullptr;
}

// Returns false for a missing template and for one that ends too early; in the second case out may
// already be partly filled.
bool ReadDialogTexts(HMODULE module, UINT id, LANGID lang, DialogTexts* out)
{
    DWORD size = 0;
    const BYTE* data = FindData(module, RT_DIALOG, MAKEINTRESOURCEW(id), lang, &size);
    if (!data) return false;
    Words w(data, size);
    // An extended template starts with the words 1 and 0xFFFF, whereas a classic one starts
    // directly with its style. The probe may have used up one or two words, so the classic branch
    // starts again from the beginning.
    const bool ex = w.Word() == 1 && w.Word() == 0xFFFF;
    DWORD style;
    WORD count;
    if (ex) {
        w.Dword();  // help id
        w.Dword();  // extended style
        style = w.Dword();
    } else {
        w = Words(data, size);
        style = w.Dword();
        w.Dword();
    }
    count = w.Word();
    w.Skip(4 * sizeof(short));
    w.SzOrOrd();  // menu
    w.SzOrOrd();  // class
    out->caption = w.SzOrOrd();
    out->controls.clear();
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        w.Word();  // point size
        if (ex) w.Skip(2 * sizeof(WORD));  // weight, italic and character set
        w.SzOrOrd();
    }
    // The ok() test stops the loop when count promises more controls than the data holds.
    for (WORD i = 0; i < count && w.ok(); ++i) {
        w.AlignDword();
        int control;
        if (ex) {
            w.Skip(3 * sizeof(DWORD) + 4 * sizeof(short));  // help id, styles, place
            control = static_cast<int>(w.Dword());
        } else {
            w.Skip(2 * sizeof(DWORD) + 4 * sizeof(short));
            // Classic ids have 16 bits and are sign-extended, so 0xFFFF becomes -1. An extended
            // template has 32-bit ids and may give either -1 or 0xFFFF, which is why
            // ExpectDialogInLanguage tests for both.
            control = static_cast<short>(w.Word());
        }
        w.SzOrOrd();  // class
        bool ordinal = false;
        std::wstring text = w.SzOrOrd(&ordinal);
        w.Skip(w.Word());  // creation data
        // Controls titled by a resource number, such as icons, and those without text have nothing
        // to compare.
        if (!ordinal && !text.empty()) out->controls.emplace_back(control, text);
    }
    return w.ok();
}

}  // namespace uidriver

// ---------------------------------------------------------------- the language runs
namespace uidriver {

namespace {

// The language that the other runs' texts must differ from.
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::string Utf8(const std::wstring& w)
{
    // An empty input is answered here because WideCharToMultiByte rejects a length of zero.
    if (w.empty()) return "";
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::vector<std::wstring> ChildTexts(HWND parent)
{
    std::vector<std::wstring> texts;
    // Only direct children are visited, not the controls inside them.
    for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) texts.push_back(GetText(c));
    return texts;
}

// The caption then every control text the dialog should show in lang, as "id: text".
std::vector<std::wstring> Expected(HMODULE module, UINT templateId, LANGID lang, const std::vector<TextFromTable>& set,
                                   DialogTexts* t)
{
    std::vector<std::wstring> rows;
    // Empty rows mean the template could not be read; a readable one gives at least the caption
    // row.
    if (!ReadDialogTexts(module, templateId, lang, t)) return rows;
    auto text = [&](int control, const std::wstring& fromTemplate) {
        // A string table entry listed for a control takes the place of its template text. Control
        // 0 stands for the caption.
        for (const TextFromTable& s : set)
            if (s.control == control) return StringOf(module, s.stringId, lang);
        return fromTemplate;
    };
    rows.push_back(L"caption: " + text(0, t->caption));
    for (auto& c : t->controls) {
        // The replaced text is written back to t, since ExpectDialogInLanguage looks for static
        // texts by it.
        c.second = text(c.first, c.second);
        rows.push_back(std::to_wstring(c.first) + L": " + c.second);
    }
    return rows;
}

}  // namespace

// An empty result means the run can go ahead. A wrong interface language or code page is recorded
// as a test failure but does not by itself cause a skip.
std::string LanguageRunSkipReason(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    const RunLanguage run = LanguageOfRun();
    if (run.tag.empty()) return "a language run runs only in its language's own entry, with ORV_LANG set";
    if (run.id == 0) {
        ADD_FAILURE() << "ORV_LANG names the run's language: en, de, de_AT, fr, ja or zh, not " << run.tag;
        return "unknown language";
    }
    EXPECT_EQ(run.ui, ::GetUserDefaultUILanguage()) << "LC_ALL of the " << run.name << " run did not reach Wine";
    char acp[16] = "";
    if (::GetEnvironmentVariableA("ORV_EXPECT_ACP", acp, sizeof acp)) {
        EXPECT_EQ(std::strtoul(acp, nullptr, 10), ::GetACP()) << "the " << run.name << " run's code page";
    }
    if (HasResource(module, type, name, run.id)) return "";
    return std::string("this build has no ") + run.name + " (" + run.tag + ") resources: its language run is skipped";
}

void ExpectDialogInLanguage(HWND dialog, HMODULE module, UINT templateId, LANGID lang, const std::vector<TextFromTable>& set)
{
    SCOPED_TRACE("dialog " + std::to_string(templateId));
    DialogTexts t;
    const std::vector<std::wstring> expected = Expected(module, templateId, lang, set, &t);
    ASSERT_FALSE(expected.empty()) << "no template in language " << lang;
    std::vector<std::wstring> shown{L"caption: " + GetText(dialog)};
    // Static texts share one id: those are looked for among the dialog's children.
    std::vector<std::wstring> children = ChildTexts(dialog);
    // Rows are added in the order Expected used, so both lists can be compared index by index.
    for (const auto& c : t.controls) {
        std::wstring text;
        if (c.first == -1 || c.first == 0xFFFF) {
            auto it = std::find(children.begin(), children.end(), c.second);
            if (it != children.end()) {
                text = *it;
                // A matched child is used up, so two labels with the same text need two children
                // showing it.
                children.erase(it);
            }
        } else if (HWND h = ::GetDlgItem(dialog, c.first)) {
            text = GetText(h);
        }
        shown.push_back(std::to_wstring(c.first) + L": " + text);
    }
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Utf8(expected[i]), Utf8(i < shown.size() ? shown[i] : L""));
    // One differing row is enough, as some texts may be the same in both languages.
    if (lang != kEnglish) {
        DialogTexts english;
        EXPECT_NE(Expected(module, templateId, kEnglish, set, &english), expected) << "the texts are the English ones";
    }
}

void ExpectMenuInLanguage(HWND window, HMODULE module, UINT menuId, LANGID lang)
{
    HMENU own = LoadMenuOf(module, menuId, lang);
    ASSERT_NE(nullptr, own) << "no menu " << menuId << " in language " << lang;
    // The rows are read out before the menu they came from is destroyed.
    const std::vector<MenuRow> want = ReadMenu(own);
    ::DestroyMenu(own);
    ASSERT_NE(nullptr, ::GetMenu(window));
    const std::vector<MenuRow> have = ReadMenu(::GetMenu(window));
    auto bar = [](const std::vector<MenuRow>& rows) {
        std::vector<std::string> texts;
        // A path of length 1 marks an item on the bar itself; deeper rows belong to popups.
        for (const MenuRow& r : rows)
            if (r.path.size() == 1) texts.push_back(Utf8(r.text));
        return texts;
    };
    EXPECT_EQ(bar(want), bar(have));
    size_t compared = 0;
    for (const MenuRow& w : want) {
        // ReadMenu gives popups the id 0, so they cannot be matched by command.
        if (w.id == 0) continue;
        for (const MenuRow& h : have)
            if (h.id == w.id) {
                EXPECT_EQ(Utf8(w.text), Utf8(h.text)) << "command " << w.id;
                ++compared;
                break;
            }
    }
    // Without this check the loop would pass when no command matched at all.
    EXPECT_GT(compared, 0u) << "no command of the menu resource is on the window's menu";
    if (lang != kEnglish) {
        HMENU english = LoadMenuOf(module, menuId, kEnglish);
        ASSERT_NE(nullptr, english);
        EXPECT_NE(bar(ReadMenu(english)), bar(want)) << "the menu bar is the English one";
        ::DestroyMenu(english);
    }
}

}  // namespace uidriver
