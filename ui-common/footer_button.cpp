/*
 * Draws owner-drawn footer buttons from bitmaps and lines them up along the bottom of a window.
 * The shared FooterSkin names the module and the bitmaps for the normal, hot and pressed faces; it
 * must be filled before a button is subclassed or laid out, because both take their height from
 * the normal bitmap. Mouse messages keep the hot state and trigger repaints, and drawing then
 * picks the face. The bar passes each draw request to all its buttons, and the one whose window
 * matches paints itself.
 */
#include "footer_button.h"

FOOTERSKIN FooterSkin = {nullptr, 0, 0, 0};

// ---------------------------------------------------------------- bitmaps
SkinDC::SkinDC(HDC compatible, HBITMAP bitmap) : m_hBitmap(bitmap)
{
    // The bitmap is borrowed: it is selected here but never deleted, and it must outlive this
    // object.
    m_hDC = ::CreateCompatibleDC(compatible);
    if (m_hDC && bitmap) m_hOld = ::SelectObject(m_hDC, bitmap);
}

// Puts the original object back first, so the bitmap is free for its owner to delete once the DC
// is gone.
SkinDC::~SkinDC()
{
    if (m_hDC) {
        if (m_hOld) ::SelectObject(m_hDC, m_hOld);
        ::DeleteDC(m_hDC);
    }
}

BOOL SkinDC::StretchDraw(HDC dest, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc,
                         DWORD rop) const
{
    if (!m_hDC) return FALSE;
    // A source width or height of 0 stands for the full size of the bitmap in that direction.
    if (cxSrc == 0 || cySrc == 0) {
        BITMAP bm{};
        if (m_hBitmap) ::GetObjectW(m_hBitmap, sizeof bm, &bm);
        if (cxSrc == 0) cxSrc = bm.bmWidth;
        if (cySrc == 0) cySrc = bm.bmHeight;
    }
    return ::StretchBlt(dest, x, y, cx, cy, m_hDC, xSrc, ySrc, cxSrc, cySrc, rop);
}

void DrawSkinBitmap(HDC hdc, const RECT* rc, HINSTANCE inst, UINT id)
{
    HBITMAP bmp = (HBITMAP)::LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
    {
        // The inner block ends this object's life before the bitmap is deleted below; GDI does not
        // delete a bitmap still selected into a DC.
        SkinDC mem(hdc, bmp);
        BITMAP bm{};
        // A bitmap that failed to load counts as 0 by 0, and nothing is drawn.
        if (!bmp || !::GetObjectW(bmp, sizeof bm, &bm)) bm.bmWidth = bm.bmHeight = 0;
        int w = bm.bmWidth, h = bm.bmHeight;
        if (w > 0 && h > 0) {
            // Edge columns stay one pixel wide; the inside stretches.
            mem.StretchDraw(hdc, rc->left, rc->top, 1, h, 0, 0, 1, h, SRCCOPY);
            mem.StretchDraw(hdc, rc->right - 1, rc->top, 1, h, w - 1, 0, 1, h, SRCCOPY);
            // With a 10-pixel bitmap in a 100-pixel rectangle, source columns 1-8 spread over 98
            // pixels. The height is the bitmap's own, not the rectangle's.
            mem.StretchDraw(hdc, rc->left + 1, rc->top, rc->right - rc->left - 2, h, 1, 0, w - 2, h, SRCCOPY);
        }
    }
    if (bmp) ::DeleteObject(bmp);
}

// Loads the normal face just to measure it; the result is 0 by 0 when it cannot be loaded.
SIZE GetFooterBitmapSize()
{
    SIZE size{0, 0};
    HBITMAP bmp = (HBITMAP)::LoadImageW(FooterSkin.hInstance, MAKEINTRESOURCEW(FooterSkin.nNormalBitmap), IMAGE_BITMAP,
                                        0, 0, LR_DEFAULTCOLOR);
    if (!bmp) return size;
    BITMAP bm{};
    if (::GetObjectW(bmp, sizeof bm, &bm)) {
        size.cx = bm.bmWidth;
        size.cy = bm.bmHeight;
    }
    ::DeleteObject(bmp);
    return size;
}

namespace vorUiVista {

// ---------------------------------------------------------------- the button
bool FooterButton::SubclassWindow(HWND hWnd)
{
    if (!CWindowImplRoot::SubclassWindow(hWnd)) return false;
    RECT r{};
    ::GetWindowRect(hWnd, &r);
    // Owner-drawn whatever button type it was: OR-ing the type bits would turn a check box (or
    // any type but a push button) into something else.
    DWORD style = GetStyle();
    ::SetWindowLongPtrW(hWnd, GWL_STYLE, (LONG_PTR)((style & ~(DWORD)BS_TYPEMASK) | BS_OWNERDRAW));
    // The width stays as it was, while the height becomes that of the face, since drawing does not
    // stretch vertically.
    SIZE face = GetFooterBitmapSize();
    ::SetWindowPos(hWnd, nullptr, 0, 0, r.right - r.left, face.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

void FooterButton::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    // Ignores requests meant for other controls, which lets the bar offer each request to every
    // button.
    if (!lpDIS || !m_hWnd || lpDIS->hwndItem != m_hWnd) return;
    // Pressed wins over hot, as a button being clicked normally has the pointer on it too.
    UINT id = (lpDIS->itemState & ODS_SELECTED) ? FooterSkin.nPressedBitmap
              : m_bHot                          ? FooterSkin.nHotBitmap
                                                : FooterSkin.nNormalBitmap;
    DrawSkinBitmap(lpDIS->hDC, &lpDIS->rcItem, FooterSkin.hInstance, id);
    if (lpDIS->itemState & ODS_FOCUS) {
        RECT focus = lpDIS->rcItem;
        ::InflateRect(&focus, -1, -1);
        ::DrawFocusRect(lpDIS->hDC, &focus);
    }
    DrawCaption(lpDIS);
}

void FooterButton::DrawCaption(LPDRAWITEMSTRUCT lpDIS)
{
    CString text;
    GetWindowText(text);
    if (text.IsEmpty()) return;
    ::SetBkMode(lpDIS->hDC, TRANSPARENT);
    // Selected is tested before disabled, so a pressed caption is white to stand out on the
    // pressed face.
    COLORREF colour = (lpDIS->itemState & ODS_SELECTED)   ? RGB(255, 255, 255)
                      : (lpDIS->itemState & ODS_DISABLED) ? RGB(0x86, 0x89, 0x67)
                                                          : RGB(0, 0, 0);
    COLORREF old = ::SetTextColor(lpDIS->hDC, colour);
    RECT r = lpDIS->rcItem;
    ::DrawTextW(lpDIS->hDC, text, text.GetLength(), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    ::SetTextColor(lpDIS->hDC, old);
}

int FooterButton::GetTextWidth()
{
    CString text;
    GetWindowText(text);
    if (text.IsEmpty()) return 0;
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) return 0;
    // A fresh DC holds the system font; measuring without the button's own font would give a width
    // that does not fit the drawn caption.
    HGDIOBJ old = ::SelectObject(dc, (HGDIOBJ)SendMessage(WM_GETFONT));
    RECT r{0, 0, 0, 0};
    ::DrawTextW(dc, text, text.GetLength(), &r, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    return r.right - r.left;
}

LRESULT FooterButton::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    // Leave tracking ends once its message has been delivered, so it is requested anew on each
    // entry. The flag limits this, and the repaint, to the first move.
    if (!m_bHot) {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, m_hWnd, 0};
        ::TrackMouseEvent(&tme);
        m_bHot = 1;
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
    // The button's own procedure still sees the move: swallowed, a pressed button dragged off
    // would stay pushed.
    bHandled = FALSE;
    return 0;
}

LRESULT FooterButton::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    m_bPressed = 1;
    bHandled = FALSE;
    return 0;
}

LRESULT FooterButton::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    m_bPressed = 0;
    bHandled = FALSE;
    return 0;
}

LRESULT FooterButton::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    // Clearing the flag also lets the next move request tracking again.
    m_bHot = 0;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    bHandled = FALSE;
    return 0;
}

}  // namespace vorUiVista

// ---------------------------------------------------------------- the bar
void FooterBar::Layout(int left, int right, int bottom)
{
    int h = GetFooterBitmapSize().cy;
    int y = bottom - h;
    // Captions up to 50 pixels get a fixed 67, wider ones their width plus 16: 51 gives 67 and 80
    // gives 96, so the width never jumps down.
    auto widthOf = [](vorUiVista::FooterButton* b) {
        int w = b->GetTextWidth();
        return w > 50 ? w + 16 : 67;
    };
    for (vorUiVista::FooterButton* b : m_left) {
        if (!b) continue;
        int w = widthOf(b);
        ::SetWindowPos(b->m_hWnd, nullptr, left, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        left += w;
    }
    // Works inward from the right edge, so the first button in this list ends up outermost.
    for (vorUiVista::FooterButton* b : m_right) {
        if (!b) continue;
        right -= widthOf(b);
        ::SetWindowPos(b->m_hWnd, nullptr, right, y, widthOf(b), h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The middle button takes whatever lies between the two groups, so it has to be placed after
    // both.
    if (m_pMiddle)
        ::SetWindowPos(m_pMiddle->m_hWnd, nullptr, left, y, right - left, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FooterBar::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    for (vorUiVista::FooterButton* b : m_left)
        if (b) b->DrawItem(lpDIS);
    for (vorUiVista::FooterButton* b : m_right)
        if (b) b->DrawItem(lpDIS);
    if (m_pMiddle) m_pMiddle->DrawItem(lpDIS);
}
