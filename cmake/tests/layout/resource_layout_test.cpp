// Every language of the main program and of the DVD-RAM utility held against English: the same
// dialogs, controls, menu items and strings (with the same format specifiers); every text of a
// dialog template fits its control, measured with the dialog's own font; no two controls overlap
// and none leaves the dialog. The built programs are read as data files, so the test sees the
// resources exactly as the programs carry them.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <uidriver/uidriver.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "layout_fixture.h"
#include "layout_stacks.h"

namespace {

const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

struct Program {
    const char* name;
    const wchar_t* path;  // under the build folder (ORV_BUILD)
    const std::vector<layout::Stack>* stacks;
};

std::string Narrow(const std::wstring& w)
{
    if (w.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

// "ja-JP" and the like, for messages and picture names.
std::string LangName(LANGID lang)
{
    wchar_t code[16] = L"", country[16] = L"";
    LCID lcid = MAKELCID(lang, SORT_DEFAULT);
    if (::GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, code, 16) &&
        ::GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, country, 16))
        return Narrow(code) + "-" + Narrow(country);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", lang);
    return buf;
}

// ---------------------------------------------------------------- the program's resources
class Resources {
public:
    explicit Resources(const Program& p)
    {
        wchar_t build[MAX_PATH] = L"";
        DWORD n = ::GetEnvironmentVariableW(L"ORV_BUILD", build, MAX_PATH);
        std::wstring path = std::wstring(n && n < MAX_PATH ? build : L".") + p.path;
        module_ = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module_) return;
        for (LPCWSTR type : {RT_DIALOG, RT_MENU, RT_STRING}) {
            std::vector<WORD>& names = names_[(ULONG_PTR)type];
            ::EnumResourceNamesW(module_, type, &Resources::OnName, (LONG_PTR)&names);
            for (WORD name : names)
                ::EnumResourceLanguagesW(module_, type, MAKEINTRESOURCEW(name), &Resources::OnLang,
                                         (LONG_PTR)&langs_);
        }
    }
    ~Resources()
    {
        if (module_) ::FreeLibrary(module_);
    }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    HMODULE Module() const { return module_; }
    // English first, then the others.
    std::vector<LANGID> Languages() const
    {
        std::vector<LANGID> out{kEnglish};
        for (LANGID l : langs_)
            if (l != kEnglish) out.push_back(l);
        return out;
    }
    const std::vector<WORD>& Names(LPCWSTR type) const { return names_.at((ULONG_PTR)type); }
    // The raw resource, or empty when the language has none of it.
    std::vector<BYTE> Raw(LPCWSTR type, WORD name, LANGID lang) const
    {
        // FindResourceEx falls back to another language; only an exact match counts.
        std::set<LANGID> langs;
        ::EnumResourceLanguagesW(module_, type, MAKEINTRESOURCEW(name), &Resources::OnAnyLang, (LONG_PTR)&langs);
        if (!langs.count(lang)) return {};
        HRSRC r = ::FindResourceExW(module_, type, MAKEINTRESOURCEW(name), lang);
        if (!r) return {};
        HGLOBAL g = ::LoadResource(module_, r);
        const BYTE* p = static_cast<const BYTE*>(::LockResource(g));
        return p ? std::vector<BYTE>(p, p + ::SizeofResource(module_, r)) : std::vector<BYTE>{};
    }

private:
    static BOOL CALLBACK OnName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out)
    {
        if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<WORD>*>(out)->push_back((WORD)(ULONG_PTR)name);
        return TRUE;
    }
    static BOOL CALLBACK OnLang(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR out)
    {
        if (PRIMARYLANGID(lang) != LANG_NEUTRAL) reinterpret_cast<std::set<LANGID>*>(out)->insert(lang);
        return TRUE;
    }
    static BOOL CALLBACK OnAnyLang(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR out)
    {
        reinterpret_cast<std::set<LANGID>*>(out)->insert(lang);
        return TRUE;
    }

    HMODULE module_ = nullptr;
    std::map<ULONG_PTR, std::vector<WORD>> names_;
    std::set<LANGID> langs_;
};

// ---------------------------------------------------------------- dialogs
INT_PTR CALLBACK PlainDialogProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

struct Control {
    HWND wnd;
    int id;
    std::wstring cls, text;
    DWORD style;
    RECT rect;  // in the dialog's client coordinates
};

// The dialog made from the template, hidden, as a child of host: a top-level window of its own
// would cost two seconds to destroy once shown (Wine waits for a window manager that is not there).
HWND CreateHidden(const Resources& res, WORD id, LANGID lang, HWND host)
{
    std::vector<BYTE> t = res.Raw(RT_DIALOG, id, lang);
    if (t.size() < 18) return nullptr;
    const WORD* w = reinterpret_cast<const WORD*>(t.data());
    bool ex = w[0] == 1 && w[1] == 0xFFFF;
    DWORD* style = reinterpret_cast<DWORD*>(t.data() + (ex ? 12 : 0));
    *style = (*style & ~(WS_POPUP | WS_VISIBLE)) | WS_CHILD;
    return ::CreateDialogIndirectParamW(res.Module(), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), host,
                                        &PlainDialogProc, 0);
}

std::vector<Control> Controls(HWND dlg)
{
    std::vector<Control> out;
    for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        Control k{c, ::GetDlgCtrlID(c), {}, {}, (DWORD)::GetWindowLongW(c, GWL_STYLE), {}};
        wchar_t cls[64] = L"";
        ::GetClassNameW(c, cls, 64);
        k.cls = cls;
        k.text = uidriver::GetText(c);
        ::GetWindowRect(c, &k.rect);
        ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&k.rect), 2);
        out.push_back(k);
    }
    return out;
}

enum class Kind { kNone, kPush, kCheck, kGroup, kStatic };

Kind KindOf(const Control& c)
{
    if (lstrcmpiW(c.cls.c_str(), L"Button") == 0) {
        if (c.style & BS_PUSHLIKE) return Kind::kPush;
        switch (c.style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
        case BS_OWNERDRAW:  // the program draws its text centred, as a push button does
            return Kind::kPush;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return Kind::kCheck;
        case BS_GROUPBOX:
            return Kind::kGroup;
        }
        return Kind::kNone;
    }
    if (lstrcmpiW(c.cls.c_str(), L"Static") == 0) {
        switch (c.style & SS_TYPEMASK) {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_LEFTNOWORDWRAP:
        case SS_SIMPLE:
            // A static that shortens its text with an ellipsis is meant to; nothing to measure.
            return (c.style & SS_ELLIPSISMASK) ? Kind::kNone : Kind::kStatic;
        }
    }
    return Kind::kNone;
}

// What the text needs against what the control gives it, in pixels; empty when it fits.
std::string Misfit(const Control& c)
{
    Kind kind = KindOf(c);
    if (kind == Kind::kNone || c.text.empty()) return {};
    RECT client;
    ::GetClientRect(c.wnd, &client);
    int w = client.right, h = client.bottom;
    HDC dc = ::GetDC(c.wnd);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(c.wnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = ::SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(SYSTEM_FONT));
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
    int edgeX = ::GetSystemMetrics(SM_CXEDGE), edgeY = ::GetSystemMetrics(SM_CYEDGE);
    UINT flags = DT_CALCRECT | DT_EXPANDTABS;
    bool multi = (c.style & BS_MULTILINE) != 0;
    int availW = w, availH = h;
    switch (kind) {
    case Kind::kPush:
        // The raised frame, then a pixel for the focus rectangle, on every side.
        availW -= 2 * (edgeX + 1);
        availH -= 2 * (edgeY + 1);
        flags |= multi ? DT_WORDBREAK : DT_SINGLELINE;
        break;
    case Kind::kCheck: {
        // The box or circle (13 px at 96 dpi) and the gap after it (half a digit's width).
        SIZE digit{};
        ::GetTextExtentPoint32W(dc, L"0", 1, &digit);
        availW -= ::MulDiv(13, dpi, 96) + digit.cx / 2;
        flags |= multi ? DT_WORDBREAK : DT_SINGLELINE;
        break;
    }
    case Kind::kGroup:
        // The caption sits in the top line, a character's width in from either corner.
        availW -= 2 * tm.tmAveCharWidth;
        availH = tm.tmHeight;
        flags |= DT_SINGLELINE;
        break;
    case Kind::kStatic:
        if ((c.style & SS_TYPEMASK) == SS_SIMPLE) flags |= DT_SINGLELINE;
        else if ((c.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP) flags |= DT_WORDBREAK;
        if (c.style & SS_NOPREFIX) flags |= DT_NOPREFIX;
        break;
    case Kind::kNone:
        break;
    }
    RECT need{0, 0, std::max(availW, 1), 0};
    ::DrawTextW(dc, c.text.c_str(), -1, &need, flags);
    ::SelectObject(dc, old);
    ::ReleaseDC(c.wnd, dc);
    if (need.right <= availW && need.bottom <= availH) return {};
    std::ostringstream s;
    s << "needs " << need.right << "x" << need.bottom << " px, has " << availW << "x" << availH;
    return s.str();
}

bool Stacked(const std::vector<layout::Stack>& stacks, WORD dialog, int a, int b)
{
    for (const layout::Stack& s : stacks)
        if (s.dialog == dialog && ((s.a == a && (s.b == 0 || s.b == b)) || (s.a == b && (s.b == 0 || s.b == a))))
            return true;
    return false;
}

bool Contains(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string Describe(const Control& c)
{
    std::ostringstream s;
    s << "control " << c.id;
    if (!c.text.empty()) s << " \"" << Narrow(c.text) << "\"";
    s << " (" << Narrow(c.cls) << " " << c.rect.left << "," << c.rect.top << "-" << c.rect.right << ","
      << c.rect.bottom << ")";
    return s.str();
}

// The ids of the dialog's controls, IDC_STATIC left out, sorted.
std::vector<int> Ids(const std::vector<Control>& cs)
{
    std::vector<int> ids;
    for (const Control& c : cs)
        if (c.id != -1 && c.id != 0xFFFF) ids.push_back(c.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Shows the dialog where the screen can be read and saves it for a person to look at.
// Shows the dialog and saves it for a person to look at. Read back through the window's own DC
// (the host's surface), not the screen: the X server may not have the new pixels yet.
void SavePicture(HWND dlg, const Program& p, WORD id, LANGID lang)
{
    ::ShowWindow(dlg, SW_SHOWNA);
    ::RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT r;
    ::GetWindowRect(dlg, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC src = ::GetWindowDC(dlg);
    HDC mem = ::CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, w, h, src, 0, 0, SRCCOPY);
    ::GdiFlush();
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    const unsigned char* px = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        rgb[i * 3] = px[i * 4 + 2];
        rgb[i * 3 + 1] = px[i * 4 + 1];
        rgb[i * 3 + 2] = px[i * 4];
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(dlg, src);
    std::string name = std::string(p.name) + "_dialog" + std::to_string(id) + "_" + LangName(lang) + ".png";
    EXPECT_TRUE(uidriver::WritePng(uidriver::WorkDir() + L"\\" + std::wstring(name.begin(), name.end()), w, h, rgb))
        << name;
}

// Texts cut off, controls leaving the dialog and controls overlapping, one line each.
std::vector<std::string> LayoutProblems(HWND dlg, WORD id, const std::vector<layout::Stack>& stacks)
{
    std::vector<std::string> out;
    RECT client;
    ::GetClientRect(dlg, &client);
    std::vector<Control> cs = Controls(dlg);
    for (const Control& c : cs) {
        std::string misfit = Misfit(c);
        if (!misfit.empty()) out.push_back("text cut off in " + Describe(c) + ": " + misfit);
        // A picture sizes itself to its bitmap's pixels, not to the template's dialog units.
        bool picture = lstrcmpiW(c.cls.c_str(), L"Static") == 0 &&
                       ((c.style & SS_TYPEMASK) == SS_BITMAP || (c.style & SS_TYPEMASK) == SS_ICON);
        if (!picture && !Contains(client, c.rect))
            out.push_back(Describe(c) + " leaves the dialog (" + std::to_string(client.right) + "x" +
                          std::to_string(client.bottom) + ")");
    }
    for (size_t i = 0; i < cs.size(); ++i) {
        for (size_t j = i + 1; j < cs.size(); ++j) {
            RECT both;
            if (!::IntersectRect(&both, &cs[i].rect, &cs[j].rect)) continue;
            bool iGroup = KindOf(cs[i]) == Kind::kGroup, jGroup = KindOf(cs[j]) == Kind::kGroup;
            if ((iGroup && Contains(cs[i].rect, cs[j].rect)) || (jGroup && Contains(cs[j].rect, cs[i].rect)))
                continue;  // a group box around what it holds
            if (Stacked(stacks, id, cs[i].id, cs[j].id)) continue;
            out.push_back(Describe(cs[i]) + " overlaps " + Describe(cs[j]));
        }
    }
    return out;
}

// ---------------------------------------------------------------- strings and menus
// One string table block: the sixteen strings (empty where the block has none).
std::vector<std::wstring> Block(const std::vector<BYTE>& raw)
{
    std::vector<std::wstring> out(16);
    const WCHAR* p = reinterpret_cast<const WCHAR*>(raw.data());
    const WCHAR* end = p + raw.size() / sizeof(WCHAR);
    for (int i = 0; i < 16 && p < end; ++i) {
        WORD n = *p++;
        if (p + n > end) break;
        out[i].assign(p, n);
        p += n;
    }
    return out;
}

// The printf conversions of a text in order, each as its length modifier and type ("d", "I64u",
// "ls", "*" for a width or precision taken from the arguments); "%%" takes none.
std::vector<std::string> Conversions(const std::wstring& s)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != L'%') continue;
        size_t j = i + 1;
        if (j < s.size() && s[j] == L'%') {
            i = j;
            continue;
        }
        while (j < s.size() && wcschr(L"-+ #0", s[j])) ++j;
        auto number = [&] {
            if (j < s.size() && s[j] == L'*') {
                out.push_back("*");
                ++j;
            }
            while (j < s.size() && iswdigit(s[j])) ++j;
        };
        number();
        if (j < s.size() && s[j] == L'.') {
            ++j;
            number();
        }
        std::string conv;
        static const wchar_t* const kLengths[] = {L"I64", L"I32", L"hh", L"ll", L"h", L"l", L"L", L"I", L"w", L"z", L"j", L"t"};
        for (const wchar_t* len : kLengths) {
            size_t n = wcslen(len);
            if (s.compare(j, n, len) == 0) {
                conv = Narrow(len);
                j += n;
                break;
            }
        }
        if (j < s.size() && wcschr(L"diouxXcCsSeEfgGaApn", s[j])) conv += (char)s[j];
        else conv = "?" + conv;  // a lone percent sign: printf would still read something
        out.push_back(conv);
        i = j;
    }
    return out;
}

std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "%" : " %") + x;
    return s.empty() ? "none" : s;
}

// Every item of a language's menu, sub-menus included (a sub-menu's row has id 0; separators are
// left out, but the positions of the rows after one still count it).
std::vector<uidriver::MenuRow> MenuItems(const Resources& res, WORD id, LANGID lang)
{
    std::vector<BYTE> raw = res.Raw(RT_MENU, id, lang);
    std::vector<uidriver::MenuRow> out;
    if (raw.empty()) return out;
    HMENU menu = ::LoadMenuIndirectW(raw.data());
    if (!menu) return out;
    out = uidriver::ReadMenu(menu);
    ::DestroyMenu(menu);
    return out;
}

std::string Path(const uidriver::MenuRow& row)
{
    std::string s;
    for (int i : row.path) s += (s.empty() ? "" : "/") + std::to_string(i);
    return s;
}

// ---------------------------------------------------------------- the tests
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const std::vector<Program>& Programs()
{
    static const std::vector<Program> programs = {
        {"kelvas", L"\\app\\Kelvas.exe", &layout::KelvasStacks()},
        {"vorramutil", L"\\ramutil\\VorRamUtil.exe", &layout::RamUtilStacks()},
    };
    return programs;
}

// The one window on the screen: the dialogs are made inside it, shown there for their pictures.
// Left to the end of the process (destroying a shown top-level window costs seconds under Wine).
HWND Host()
{
    static HWND host = [] {
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof icc;
        icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_USEREX_CLASSES;
        ::InitCommonControlsEx(&icc);
        return ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0,
                                 1000, 800, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    }();
    return host;
}

class ResourceLayoutTest : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override
    {
        host_ = Host();
        ASSERT_NE(host_, nullptr);
        res_.reset(new Resources(GetParam()));
        ASSERT_NE(res_->Module(), nullptr) << "cannot read " << Narrow(GetParam().path) << " as a data file";
        ASSERT_FALSE(res_->Names(RT_DIALOG).empty());
    }
    std::unique_ptr<Resources> res_;
    HWND host_ = nullptr;
};

TEST_P(ResourceLayoutTest, EveryLanguageHasTheEnglishDialogsAndControls)
{
    for (WORD id : res_->Names(RT_DIALOG)) {
        HWND en = CreateHidden(*res_, id, kEnglish, host_);
        if (!en) continue;  // not an English dialog: the build-time check reports it
        std::vector<int> enIds = Ids(Controls(en));
        ::DestroyWindow(en);
        for (LANGID lang : res_->Languages()) {
            if (lang == kEnglish) continue;
            HWND dlg = CreateHidden(*res_, id, lang, host_);
            if (!dlg) {
                ADD_FAILURE() << "[" << LangName(lang) << "] dialog " << id << " missing (or cannot be created)";
                continue;
            }
            EXPECT_EQ(Ids(Controls(dlg)), enIds) << "[" << LangName(lang) << "] control ids of dialog " << id;
            ::DestroyWindow(dlg);
        }
    }
}

TEST_P(ResourceLayoutTest, EveryDialogTextFitsAndNoControlsOverlap)
{
    const Program& p = GetParam();
    for (LANGID lang : res_->Languages()) {
        for (WORD id : res_->Names(RT_DIALOG)) {
            if (res_->Raw(RT_DIALOG, id, lang).empty()) continue;  // reported by the id test
            HWND dlg = CreateHidden(*res_, id, lang, host_);
            if (!dlg) {
                ADD_FAILURE() << "[" << LangName(lang) << "] dialog " << id << " cannot be created";
                continue;
            }
            for (const std::string& problem : LayoutProblems(dlg, id, *p.stacks))
                ADD_FAILURE() << "[" << LangName(lang) << "] dialog " << id << ": " << problem;
            SavePicture(dlg, p, id, lang);
            ::DestroyWindow(dlg);
        }
    }
}

TEST_P(ResourceLayoutTest, EveryLanguageHasTheEnglishMenuItems)
{
    for (WORD id : res_->Names(RT_MENU)) {
        std::vector<uidriver::MenuRow> en = MenuItems(*res_, id, kEnglish);
        if (en.empty()) continue;
        for (LANGID lang : res_->Languages()) {
            if (lang == kEnglish) continue;
            std::string where = "[" + LangName(lang) + "] menu " + std::to_string(id);
            std::vector<uidriver::MenuRow> other = MenuItems(*res_, id, lang);
            if (other.empty()) {
                ADD_FAILURE() << where << " missing";
                continue;
            }
            EXPECT_EQ(other.size(), en.size()) << where << ": number of items (sub-menus included)";
            for (size_t i = 0; i < std::min(en.size(), other.size()); ++i) {
                const uidriver::MenuRow &e = en[i], &o = other[i];
                if (e.path != o.path || e.id != o.id) {
                    ADD_FAILURE() << where << " item " << Path(e) << ": English has "
                                  << (e.id ? "command " + std::to_string(e.id) : std::string("sub-menu")) << " \""
                                  << Narrow(e.text) << "\", this language "
                                  << (o.id ? "command " + std::to_string(o.id) : std::string("sub-menu")) << " \""
                                  << Narrow(o.text) << "\" at " << Path(o);
                    break;  // the rest is shifted
                }
                if (!e.text.empty() && o.text.empty()) ADD_FAILURE() << where << " item " << Path(e) << " has no text";
            }
        }
    }
}

TEST_P(ResourceLayoutTest, EveryLanguageHasTheEnglishStringsWithTheirFormats)
{
    std::set<UINT> commands;
    for (WORD id : res_->Names(RT_MENU))
        for (const uidriver::MenuRow& m : MenuItems(*res_, id, kEnglish))
            if (m.id) commands.insert(m.id);
    size_t checked = 0;
    for (WORD block : res_->Names(RT_STRING)) {
        std::vector<BYTE> enRaw = res_->Raw(RT_STRING, block, kEnglish);
        if (enRaw.empty()) continue;
        std::vector<std::wstring> en = Block(enRaw);
        for (LANGID lang : res_->Languages()) {
            if (lang == kEnglish) continue;
            std::vector<BYTE> raw = res_->Raw(RT_STRING, block, lang);
            std::vector<std::wstring> other = raw.empty() ? std::vector<std::wstring>(16) : Block(raw);
            for (int i = 0; i < 16; ++i) {
                if (en[i].empty()) continue;
                UINT sid = (block - 1) * 16 + i;
                std::string where = "[" + LangName(lang) + "] string " + std::to_string(sid);
                ++checked;
                if (other[i].empty()) {
                    ADD_FAILURE() << where << " missing (English \"" << Narrow(en[i]) << "\")";
                    continue;
                }
                EXPECT_EQ(Join(Conversions(other[i])), Join(Conversions(en[i])))
                    << where << " \"" << Narrow(other[i]) << "\" against English \"" << Narrow(en[i]) << "\"";
                // A command's prompt is "status text\ntool tip": the frame splits it at the newline.
                if (commands.count(sid)) {
                    EXPECT_EQ(std::count(other[i].begin(), other[i].end(), L'\n'),
                              std::count(en[i].begin(), en[i].end(), L'\n'))
                        << where << " (a menu command's prompt) \"" << Narrow(other[i]) << "\" against English \""
                        << Narrow(en[i]) << "\": newlines";
                }
            }
        }
    }
    if (res_->Languages().size() == 1) GTEST_SKIP() << "English only so far";
    EXPECT_GT(checked, 0u);
}

// The checks on a dialog made to break them once each (layout_fixture.rc, linked into this test).
TEST(LayoutChecks, FindEachFaultOfAFixtureDialog)
{
    HWND dlg = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LAYOUT_FIXTURE), Host(),
                                    &PlainDialogProc, 0);
    ASSERT_NE(dlg, nullptr);
    const std::vector<layout::Stack> stacks = {{IDD_LAYOUT_FIXTURE, IDC_FX_STACK_A, IDC_FX_STACK_B, "shown in turn"}};
    std::vector<std::string> problems = LayoutProblems(dlg, IDD_LAYOUT_FIXTURE, stacks);
    ::DestroyWindow(dlg);
    auto about = [&](int id) {
        std::vector<std::string> hits;
        std::string tag = "control " + std::to_string(id) + " ";
        for (const std::string& p : problems)
            if (p.find(tag) != std::string::npos) hits.push_back(p);
        return hits;
    };
    struct Case {
        const char* what;
        int id;
        const char* expected;  // the start of its one problem, or nullptr for none
    } cases[] = {
        {"push button that fits", IDOK, nullptr},
        {"push button too narrow", IDC_FX_NARROW_BUTTON, "text cut off"},
        {"check box with room for its text but not its box", IDC_FX_CHECK_NO_GLYPH_ROOM, "text cut off"},
        {"one-line static whose text wraps", IDC_FX_STATIC_WRAPS, "text cut off"},
        {"multi-line static tall enough", IDC_FX_STATIC_MULTI, nullptr},
        {"static that shortens its text with an ellipsis", IDC_FX_ELLIPSIS, nullptr},
        {"empty static filled at run time", IDC_FX_RUNTIME, nullptr},
        {"group box caption too long", IDC_FX_GROUP_LONG, "text cut off"},
        {"check box inside a group box", IDC_FX_IN_GROUP, nullptr},
        {"controls stacked on purpose", IDC_FX_STACK_A, nullptr},
        {"button past the dialog's edge", IDC_FX_OUTSIDE, "control"},
        {"first of two overlapping buttons", IDC_FX_OVERLAP_B, "control"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> hits = about(c.id);
        if (!c.expected) {
            EXPECT_TRUE(hits.empty()) << c.what << ": " << (hits.empty() ? "" : hits[0]);
        } else {
            ASSERT_EQ(hits.size(), 1u) << c.what;
            EXPECT_EQ(hits[0].rfind(c.expected, 0), 0u) << c.what << ": " << hits[0];
        }
    }
    bool overlap = false, outside = false;
    for (const std::string& p : problems) {
        overlap |= p.find(" overlaps ") != std::string::npos;
        outside |= p.find(" leaves the dialog") != std::string::npos;
    }
    EXPECT_TRUE(overlap && outside);
    EXPECT_EQ(problems.size(), 6u) << ::testing::PrintToString(problems);
}

INSTANTIATE_TEST_SUITE_P(Programs, ResourceLayoutTest, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// The measurements mean something only when the dialog font draws every language's glyphs: the
// test prefix links a CJK face to the Latin one (scripts/lib.sh). A missing glyph is drawn as a box,
// so a text of boxes (private-use characters no font has) must measure differently.
TEST(DialogFont, DrawsLatinJapaneseAndChineseWithRealGlyphs)
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    HFONT font = ::CreateFontW(-::MulDiv(8, ::GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                               DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg");
    HGDIOBJ old = ::SelectObject(dc, font);
    auto width = [&](const wchar_t* text) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        return size.cx;
    };
    LONG boxes = width(L"\xE000\xE001\xE002\xE003");
    EXPECT_NE(width(L"File"), boxes);
    EXPECT_NE(width(L"\x30D5\x30A1\x30A4\x30EB"), boxes) << "Japanese";  // katakana "file"
    EXPECT_NE(width(L"\x523B\x5F55\x5149\x76D8"), boxes) << "Chinese";   // "record disc"
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::DeleteDC(dc);
}

// The conversions read from a text, as printf would consume arguments.
TEST(FormatConversions, ReadAsPrintfDoes)
{
    struct Case {
        const wchar_t* text;
        const char* conversions;
    } cases[] = {
        {L"no conversions", "none"},
        {L"100%% done", "none"},
        {L"Elapsed time %3d:%02d", "%d %d"},
        {L"(Error code:%08X)", "%X"},
        {L"%s: %I64u bytes, %ls", "%s %I64u %ls"},
        {L"%-*.*s|", "%* %* %s"},
        {L"drive %c:", "%c"},
        {L"50% off", "%o"},  // printf takes "% o" as a conversion: a translation must match it
        {L"at 100%", "%?"},
    };
    for (const Case& c : cases) EXPECT_EQ(Join(Conversions(c.text)), c.conversions) << Narrow(c.text);
}

}  // namespace
