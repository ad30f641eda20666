// The program's bitmap push button: up to four faces (normal, pressed, focus, disabled), the
// focus face shown while the mouse is over it, and an optional bold title with a one-line
// description drawn over the face. Not pressed from the keyboard.
#pragma once
#include "afxext.h"

class CMenuBitmapButton : public CBitmapButton {
    DECLARE_DYNAMIC(CMenuBitmapButton)
public:
    CMenuBitmapButton();
    ~CMenuBitmapButton() override;
    BOOL SetCaptions(CString title, CString description);
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;
    const CString& GetDescription() const { return m_strDescription; }
    BOOL IsMouseOutside() const { return m_bMouseOutside; }
    // The bold title font: "MS UI Gothic" under ANSI code page 932, else the default face.
    static HFONT CreateTitleFont();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);

    CString m_strTitle;
    CString m_strDescription;
    BOOL m_bMouseOutside = TRUE;
    DECLARE_MESSAGE_MAP()
};
