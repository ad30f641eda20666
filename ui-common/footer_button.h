// Skinned footer buttons: a push button whose face is one of three bitmaps (normal, hot,
// pressed) stretched to its width with the caption over it, and a bar that lines such buttons
// up along the bottom edge of a dialog. Shared by the main program and the DVD-RAM utility.
#pragma once
#include "atlwin.h"

#include <vector>

// The three faces, set once by the module before the first button is attached.
struct FOOTERSKIN {
    HINSTANCE hInstance;
    UINT nNormalBitmap;   // its size also sets the footer height
    UINT nHotBitmap;
    UINT nPressedBitmap;
};
extern FOOTERSKIN FooterSkin;

// Draws bitmap id of inst into rc: column 0 at the left edge, the last column at the right edge,
// the columns between stretched over the rest, at the bitmap's own height from rc->top.
void DrawSkinBitmap(HDC hdc, const RECT* rc, HINSTANCE inst, UINT id);
// Size of FooterSkin's normal bitmap; (0, 0) when it cannot be loaded.
SIZE GetFooterBitmapSize();

// A memory device context with a bitmap selected into it.
class SkinDC {
public:
    SkinDC(HDC compatible, HBITMAP bitmap);
    ~SkinDC();
    SkinDC(const SkinDC&) = delete;
    SkinDC& operator=(const SkinDC&) = delete;
    HDC m_hDC = nullptr;
    HBITMAP m_hBitmap = nullptr;
    // A source width or height of 0 means the bitmap's own.
    BOOL StretchDraw(HDC dest, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc, DWORD rop) const;

private:
    HGDIOBJ m_hOld = nullptr;
};

namespace vorUiVista {

class FooterButton : public CWindowImpl<FooterButton> {
public:
    FooterButton() = default;
    ~FooterButton() override = default;

    // Attaches to an existing button, makes it owner-drawn and as high as the footer faces.
    bool SubclassWindow(HWND hWnd);
    // Draws when the record is for this button's window; other records are ignored.
    void DrawItem(LPDRAWITEMSTRUCT lpDIS);
    virtual int GetTextWidth();
    virtual void DrawCaption(LPDRAWITEMSTRUCT lpDIS);
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    bool IsHot() const { return m_bHot != 0; }
    bool IsPressed() const { return m_bPressed != 0; }

    BEGIN_MSG_MAP(FooterButton)
        MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
        MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    END_MSG_MAP()

protected:
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& bHandled);

    BYTE m_bHot = 0;
    BYTE m_bPressed = 0;
};

}  // namespace vorUiVista

class FooterBar {
public:
    // Placed from the left edge rightwards, and from the right edge leftwards (first = rightmost).
    std::vector<vorUiVista::FooterButton*> m_left;
    std::vector<vorUiVista::FooterButton*> m_right;
    vorUiVista::FooterButton* m_pMiddle = nullptr;  // stretched over the gap

    void AddLeft(vorUiVista::FooterButton* p) { m_left.push_back(p); }
    void AddRight(vorUiVista::FooterButton* p) { m_right.push_back(p); }
    void SetMiddle(vorUiVista::FooterButton* p) { m_pMiddle = p; }
    void Layout(int left, int right, int bottom);
    // Hands the record to every button; each ignores records not meant for it.
    void DrawItem(LPDRAWITEMSTRUCT lpDIS);
};
