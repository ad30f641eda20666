#include "controls/menu_bitmap_button.h"

#include "shell/error_object.h"

IMPLEMENT_DYNAMIC(CMenuBitmapButton, CBitmapButton)

BEGIN_MESSAGE_MAP(CMenuBitmapButton, CBitmapButton)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

namespace {
const wchar_t kSeparator[] = L" - ";
}

CMenuBitmapButton::CMenuBitmapButton() = default;
CMenuBitmapButton::~CMenuBitmapButton() = default;

BOOL CMenuBitmapButton::SetCaptions(CString title, CString description)
{
    m_strTitle = title;
    m_strDescription = description;
    return TRUE;
}

HBRUSH CMenuBitmapButton::CtlColor(CDC* pDC, UINT nCtlColor)
{
    if (nCtlColor == CTLCOLOR_STATIC) pDC->SetBkMode(TRANSPARENT);
    return nullptr;  // the parent's brush stands
}

LRESULT CMenuBitmapButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        return 0;  // no pressing from the keyboard
    case WM_MOUSEMOVE: {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, m_hWnd, 0};
        ::TrackMouseEvent(&tme);
        // With the focus, the focus face serves as the hover face.
        ::SetFocus(m_hWnd);
        if (m_bMouseOutside) {
            m_bMouseOutside = FALSE;
            RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
        }
        break;
    }
    case WM_MOUSELEAVE:
        if (!m_bMouseOutside) {
            m_bMouseOutside = TRUE;
            RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
        }
        break;
    default:
        break;
    }
    return CBitmapButton::WindowProc(message, wParam, lParam);
}

HFONT CMenuBitmapButton::CreateTitleFont()
{
    // Japanese systems get a face that carries the characters; elsewhere the default one.
    return ::CreateFontW(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, ::GetACP() == 932 ? L"MS UI Gothic" : L"");
}

void CMenuBitmapButton::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    DRAWITEMSTRUCT dis = *lpDIS;
    // While the mouse is away neither the pressed nor the focus face shows.
    if (!(dis.itemState & (ODS_GRAYED | ODS_DISABLED)) && m_bMouseOutside) dis.itemState = ODS_DEFAULT;
    CBitmapButton::DrawItem(&dis);

    HDC hdc = dis.hDC;
    ::SetBkMode(hdc, TRANSPARENT);
    HFONT title = CreateTitleFont();
    if (!title) {
        CErrorObject(ERRSRC_MENU_BITMAP_BUTTON, 0x8B, ERRCAT_API, CString(), ::GetLastError(), nullptr);
        return;
    }
    HGDIOBJ old = ::SelectObject(hdc, title);
    BOOL drawn = ::TextOutW(hdc, 40, 7, m_strTitle, m_strTitle.GetLength());
    DWORD error = ::GetLastError();
    // The old font goes back and the title font away on every path, a failed draw included.
    ::SelectObject(hdc, old);
    ::DeleteObject(title);
    if (!drawn) {
        CErrorObject(ERRSRC_MENU_BITMAP_BUTTON, 0x95, ERRCAT_API, CString(), error, nullptr);
        return;
    }

    if (!m_strDescription.IsEmpty() && m_strDescription.Find(kSeparator) < 0)
        m_strDescription = CString(kSeparator) + m_strDescription;
    if (!m_strDescription.IsEmpty()) ::TextOutW(hdc, 40, 20, m_strDescription, m_strDescription.GetLength());
}
