/*
 * Measures and paints the skin with bitmaps, colours and fonts. The caption strip and the page
 * header lie in the non-client area: setting one up stores its height and grows the window by it,
 * and the WM_NCCALCSIZE handler takes the same height off the top of the client area. A page is
 * attached, then set up, then given its labels and bottom band, since those later steps use the
 * fonts and the body rectangle that set-up makes. The ids listed on a panel decide which brush a
 * control is given.
 */
#include "ui/page_skin.h"

#include "ui/ram_platform.h"

RamSkinIds& GetRamSkin() {
    static RamSkinIds ids;
    return ids;
}

int SkinBitmapHeight(UINT id) {
    HBITMAP bmp = (HBITMAP)::LoadImageW(GetRamSkin().hInstance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0);
    if (!bmp)
        return 0;
    BITMAP bm{};
    int h = ::GetObjectW(bmp, sizeof bm, &bm) ? bm.bmHeight : 0;
    ::DeleteObject(bmp);
    return h;
}

namespace {

void FillColour(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
}

}  // namespace

// ---------------------------------------------------------------- caption strip
CaptionStrip::~CaptionStrip() {
    if (m_stretch)
        ::DeleteObject(m_stretch);
    if (m_right)
        ::DeleteObject(m_right);
}

// Can run again: the old bitmaps are freed first. Both bitmaps must load, otherwise the height
// stays 0, the window keeps its size and Draw does nothing.
void CaptionStrip::SetUp(HWND window) {
    m_hWnd = window;
    const RamSkinIds& ids = GetRamSkin();
    if (m_stretch)
        ::DeleteObject(m_stretch);
    if (m_right)
        ::DeleteObject(m_right);
    m_stretch = (HBITMAP)::LoadImageW(ids.hInstance, MAKEINTRESOURCEW(ids.captionStretch), IMAGE_BITMAP, 0, 0, 0);
    m_right = (HBITMAP)::LoadImageW(ids.hInstance, MAKEINTRESOURCEW(ids.captionRight), IMAGE_BITMAP, 0, 0, 0);
    m_height = m_rightWidth = 0;
    if (!m_stretch || !m_right)
        return;
    BITMAP bm{};
    ::GetObjectW(m_right, sizeof bm, &bm);
    // Stored before the resize below, because the WM_NCCALCSIZE it sets off reads m_height.
    m_height = bm.bmHeight;
    m_rightWidth = bm.bmWidth;
    RECT r{};
    ::GetWindowRect(window, &r);
    ::SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + m_height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CaptionStrip::AfterNcCalcSize(WPARAM, LPARAM lParam) {
    // Both forms of the message start with the proposed client rectangle.
    RECT* client = reinterpret_cast<RECT*>(lParam);
    if (client)
        client->top += m_height;
    Draw();
}

void CaptionStrip::Draw() {
    if (!m_hWnd || m_height <= 0 || !m_stretch || !m_right)
        return;
    HDC dc = ::GetWindowDC(m_hWnd);
    if (!dc)
        return;
    RECT window{}, client{};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    // A window DC counts from the window's corner, not the client's, so the client origin is
    // converted; the strip ends where the client area begins.
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    int left = origin.x - window.left, top = origin.y - window.top;
    int width = client.right - client.left;
    if (width > 0) {
        HDC image = ::CreateCompatibleDC(dc);
        HBITMAP canvas = ::CreateCompatibleBitmap(dc, width, m_height);
        HGDIOBJ oldCanvas = ::SelectObject(image, canvas);
        HDC source = ::CreateCompatibleDC(dc);
        BITMAP bm{};
        ::GetObjectW(m_stretch, sizeof bm, &bm);
        HGDIOBJ oldSource = ::SelectObject(source, m_right);
        // The right bitmap keeps its width and the other is stretched over the rest: 500 wide with
        // a right part of 120 leaves x = 380. In a window narrower than the right part x is
        // negative, and there is nothing to stretch.
        int x = width - m_rightWidth;
        ::BitBlt(image, x, 0, m_rightWidth, m_height, source, 0, 0, SRCCOPY);
        ::SelectObject(source, m_stretch);
        if (x > 0)
            ::StretchBlt(image, 0, 0, x, bm.bmHeight, source, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        ::BitBlt(dc, left, top - m_height, width, m_height, image, 0, 0, SRCCOPY);
        ::SelectObject(source, oldSource);
        ::DeleteDC(source);
        ::SelectObject(image, oldCanvas);
        ::DeleteObject(canvas);
        ::DeleteDC(image);
    }
    ::ReleaseDC(m_hWnd, dc);
}

// ---------------------------------------------------------------- panels
SkinPanel::SkinPanel(COLORREF c) : colour(c), brush(::CreateSolidBrush(c)) {}

SkinPanel::~SkinPanel() {
    if (brush)
        ::DeleteObject(brush);
}

// An id with its own colour belongs to the panel too, so it need not be in controls as well.
bool SkinPanel::Holds(UINT id) const {
    for (UINT c : controls)
        if (c == id)
            return true;
    COLORREF unused;
    return ColourOf(id, &unused);
}

bool SkinPanel::ColourOf(UINT id, COLORREF* c) const {
    for (const auto& entry : coloured)
        if (entry.first == id) {
            *c = entry.second;
            return true;
        }
    return false;
}

HeaderPanel::~HeaderPanel() {
    if (titleFont)
        ::DeleteObject(titleFont);
    if (descriptionFont)
        ::DeleteObject(descriptionFont);
    if (icon)
        ::DestroyIcon(icon);
}

BodyPanel::~BodyPanel() {
    if (labelFont)
        ::DeleteObject(labelFont);
}

// ---------------------------------------------------------------- the page
HFONT PageSkin::PointFont(int points, int weight) const {
    // Keeps the dialog font's face, or the stock GUI font's when the dialog has none. The caller
    // owns the new font.
    LOGFONTW lf{};
    HFONT dialogFont = (HFONT)::SendMessageW(m_hWnd, WM_GETFONT, 0, 0);
    if (!dialogFont || !::GetObjectW(dialogFont, sizeof lf, &lf))
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    HDC screen = ::GetDC(nullptr);
    // Negative means character height without internal leading: 9 points at 96 DPI give -12, 11
    // points give -15.
    lf.lfHeight = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    lf.lfWidth = 0;
    lf.lfWeight = weight;
    return ::CreateFontIndirectW(&lf);
}

void PageSkin::MakeFonts() {
    if (!m_header.descriptionFont)
        m_header.descriptionFont = PointFont(9, FW_NORMAL);
    if (!m_header.titleFont)
        m_header.titleFont = PointFont(11, FW_BOLD);
    if (!m_body.labelFont)
        m_body.labelFont = PointFont(9, FW_BOLD);
}

// Resets the body to the whole client area and empties the band, so a band set earlier has to be
// set again.
void PageSkin::Layout() {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_header.rect = {client.left, client.top, client.right, client.top + m_header.height};
    m_body.rect = client;
    m_band.rect = {0, 0, 0, 0};
}

void PageSkin::SetUp(HICON icon, LPCWSTR title, LPCWSTR description) {
    Layout();
    MakeFonts();
    SetUpHeader(icon, title, description);
    // SWP_FRAMECHANGED brings a WM_NCCALCSIZE with the header height now known; the layout after
    // it takes the resulting client area.
    RECT r{};
    ::GetWindowRect(m_hWnd, &r);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + m_header.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Layout();
}

void PageSkin::SetUpHeader(HICON icon, LPCWSTR title, LPCWSTR description) {
    // The skin takes over the icon; passing the handle it already holds must not destroy it.
    if (m_header.icon && m_header.icon != icon)
        ::DestroyIcon(m_header.icon);
    m_header.icon = icon;
    m_header.title = title ? title : L"";
    m_header.description = description ? description : L"";
    MakeFonts();

    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, m_header.descriptionFont);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    // DT_CALCRECT only extends the bottom. The width and the wrapping flags match those used in
    // DrawHeader, otherwise the line count would not fit what is drawn.
    RECT measure{ScaleX(80), 0, m_header.rect.right - tm.tmAveCharWidth, 0};
    ::DrawTextW(dc, m_header.description, m_header.description.GetLength(), &measure,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    int th = measure.bottom - measure.top;
    int lines = tm.tmHeight > 0 ? th / tm.tmHeight : 0;

    // Unscaled, the description begins 23 below the title in each case; only the pair's place
    // moves with the number of lines.
    int height = ScaleY(76), titleY, descriptionTop;
    if (lines <= 1) {
        titleY = ScaleY(20);
        descriptionTop = ScaleY(43);
    } else if (lines == 2 && tm.tmHeight >= 15) {
        titleY = ScaleY(8);
        descriptionTop = ScaleY(31);
    } else if (lines == 2) {
        titleY = ScaleY(13);
        descriptionTop = ScaleY(36);
    } else {
        // Three or more lines make the header itself grow: at scale 1.0 three lines of 15 give 45
        // + 44 = 89.
        height = ScaleY(th + 44);
        titleY = ScaleY(11);
        descriptionTop = ScaleY(34);
    }
    m_header.height = height;
    m_header.titlePosition = {ScaleX(80), titleY};
    m_header.descriptionRect = {ScaleX(80), descriptionTop, m_header.rect.right - tm.tmAveCharWidth,
                                descriptionTop + height};
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_header.rect = {client.left, client.top, client.right, client.top + height};
}

// Call after SetUp, which makes labelFont. The control only borrows the font; m_body frees it.
void PageSkin::AddBodyLabel(UINT id, COLORREF colour) {
    HWND label = ::GetDlgItem(m_hWnd, int(id));
    if (label)
        ::SendMessageW(label, WM_SETFONT, (WPARAM)m_body.labelFont, TRUE);
    m_body.coloured.emplace_back(id, colour);
}

void PageSkin::AddBodyControl(UINT id) { m_body.controls.push_back(id); }

void PageSkin::AddColoured(UINT id, COLORREF colour) { m_body.coloured.emplace_back(id, colour); }

// Takes the band off the bottom of the body; call it once after SetUp. Without the button the body
// keeps its full height.
void PageSkin::SetBottomBand(UINT buttonId) {
    HWND button = ::GetDlgItem(m_hWnd, int(buttonId));
    if (!button)
        return;
    RECT b{}, client{};
    ::GetWindowRect(button, &b);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&b), 2);
    ::GetClientRect(m_hWnd, &client);
    // Equal space above and below the button, plus the two lines at the top. With the client
    // ending at 300 and a button from 265 to 288: 23 + 2 * 12 + 2 = 49, so the band starts at 251.
    int h = (b.bottom - b.top) + 2 * (client.bottom - b.bottom) + 2;
    m_band.rect = {m_body.rect.left, m_body.rect.bottom - h, m_body.rect.right, m_body.rect.bottom};
    m_body.rect.bottom = m_band.rect.top;
}

void PageSkin::AfterNcCalcSize(WPARAM, LPARAM lParam) {
    RECT* client = reinterpret_cast<RECT*>(lParam);
    if (client)
        client->top += m_header.height;
}

void PageSkin::OnNcPaint() {
    HDC dc = ::GetWindowDC(m_hWnd);
    if (!dc)
        return;
    DrawHeader(dc);
    ::ReleaseDC(m_hWnd, dc);
}

void PageSkin::DrawHeader(HDC dc) {
    const RECT& r = m_header.rect;
    int h = m_header.height;
    ::FillRect(dc, &r, m_header.brush);
    FillColour(dc, {r.left, h - 2, r.right, h - 1}, skincolour::kDarkLine);
    FillColour(dc, {r.left, h - 1, r.right, h}, skincolour::kLightLine);
    if (m_header.icon)
        ::DrawIconEx(dc, ScaleX(16), (h - 48) / 2, m_header.icon, 48, 48, 0, m_header.brush, DI_NORMAL);
    if (m_header.title.IsEmpty() && m_header.description.IsEmpty())
        return;
    ::SetBkColor(dc, m_header.colour);
    HGDIOBJ old = ::SelectObject(dc, m_header.descriptionFont);
    if (!m_header.description.IsEmpty()) {
        ::SetTextColor(dc, skincolour::kLabel);
        RECT d = m_header.descriptionRect;
        ::DrawTextW(dc, m_header.description, m_header.description.GetLength(), &d,
                    DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    }
    if (!m_header.title.IsEmpty()) {
        ::SetTextColor(dc, skincolour::kTitle);
        ::SelectObject(dc, m_header.titleFont);
        ::TextOutW(dc, m_header.titlePosition.x, m_header.titlePosition.y, m_header.title, m_header.title.GetLength());
    }
    ::SelectObject(dc, old);
}

void PageSkin::OnPaint(HDC dc) {
    ::FillRect(dc, &m_band.rect, m_band.brush);
    const RECT& b = m_body.rect;
    ::FillRect(dc, &b, m_body.brush);
    // These rows lie just below the body, on the top of the band, so the band must be filled
    // first. Without a band they fall outside the client area and are clipped.
    FillColour(dc, {b.left, b.bottom, b.right, b.bottom + 1}, skincolour::kLightLine);
    FillColour(dc, {b.left, b.bottom + 1, b.right, b.bottom + 2}, skincolour::kDarkLine);
    for (int y : m_body.separators)
        FillColour(dc, {b.left + ScaleX(1), y, b.right - ScaleX(1), y + ScaleY(1)}, skincolour::kSeparator);
}

// Tries body, header and band in that order, and the first panel holding the id wins. The panel
// still owns the returned brush.
HBRUSH PageSkin::OnCtlColor(HDC dc, HWND control, HBRUSH framework) {
    UINT id = UINT(::GetDlgCtrlID(control));
    for (SkinPanel* panel : {static_cast<SkinPanel*>(&m_body), static_cast<SkinPanel*>(&m_header), &m_band}) {
        if (!panel->Holds(id))
            continue;
        COLORREF text;
        // A control listed without a colour keeps the text colour already set in the DC.
        if (panel->ColourOf(id, &text))
            ::SetTextColor(dc, text);
        ::SetBkMode(dc, TRANSPARENT);
        return panel->brush;
    }
    return framework;
}
