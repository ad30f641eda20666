// The start-up menu: the user picks the job the program starts in and may ask not to see the
// menu again. A standard view with three mode buttons, an advanced one (150 pixels taller) with
// the two image modes as well. While open, its window handle sits in a named shared block so
// that a second start can bring it to the front.
#pragma once
#include "afxwin.h"
#include "controls/menu_bitmap_button.h"
#include "footer_button.h"

// The shared block: 4 bytes holding the menu's window handle as a 32-bit value (0: no menu).
extern const wchar_t kMenuBlockName[];

class CModeSelectDlg : public CDialog {
public:
    explicit CModeSelectDlg(CWnd* pParent = nullptr);
    ~CModeSelectDlg() override;

    int m_nChosenMode = 0;   // 15000-15004 after a mode button ended the dialog
    int m_nDoNotShow = 0;    // the check box's state at that moment

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnModeButton(UINT nID);
    afx_msg void OnAdvanced();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDIS);
    afx_msg void OnPaint();
    afx_msg void OnDestroy();
    void Publish();
    void LayoutFooter();
    void PlaceCheckBox();

    CButton m_check;
    CMenuBitmapButton m_modeButtons[5];  // by mode: 1000 ... 1004
    int m_bAdvanced = 0;
    RECT m_rcCheck = {6, 478, 256, 490};
    CStatic m_pictureStandard;
    CStatic m_pictureAdvanced;
    vorUiVista::FooterButton m_btnAdvanced;
    vorUiVista::FooterButton m_btnClose;
    vorUiVista::FooterButton m_btnSpacer;
    FooterBar m_footer;
    CFont m_fontBold;
    CFont m_fontNormal;
    CBrush m_brushCheck;
    CBrush m_brushTitle;
    CBrush m_brushLabel;

    DECLARE_MESSAGE_MAP()
};
