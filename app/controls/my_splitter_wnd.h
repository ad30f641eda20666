// The program's static splitter: its own bar sizes and flat drawing, and on the main window an
// add and a delete arrow button in the bar between the source and the target pane.
#pragma once
#include "afxext.h"
#include "controls/menu_bitmap_button.h"

class CMySplitterWnd : public CSplitterWnd {
    DECLARE_DYNAMIC(CMySplitterWnd)
public:
    CMySplitterWnd();
    ~CMySplitterWnd() override;

    // Main splitter: share of the client width that column 0 takes.
    double GetRatio();
    int SetRatioFromPos(int cxColumn0);
    BOOL ShowButtonsForMode(int nMode);
    int SetFocusState(int nFocus);

    // Inner splitters: bar sizes by style, by mode and side, or by the wide-bar switch. The
    // owner lays the splitter out again afterwards.
    void SetBarStyle(int nStyle);
    int ShowSplitBar(int nShow);
    int SetLayout(int nMode, int nSide);

    INT_PTR OnToolHitTest(CPoint point, TOOLINFOW* pTI) const override;
    void OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect) override;
    void StopTracking(BOOL bAccept) override;

    int GetFocusState() const { return m_nFocusState; }
    int GetMode() const { return m_nMode; }
    int GetSide() const { return m_nSide; }
    int GetBarStyle() const { return m_nBarStyle; }
    int IsWideBar() const { return m_nWideBar; }
    CMenuBitmapButton& AddButton() { return m_btnAdd; }
    CMenuBitmapButton& DeleteButton() { return m_btnDelete; }

    double m_dRatio = 0.481;
    // Set by the main frame once it has created the panes: buttons, flat drawing and ratio on.
    int m_bReady = 0;
    // Set by the main frame with the ready flag; read only by the frame's layout.
    int m_bFrameLayout = 0;

protected:
    int m_nFocusState = 0;
    int m_nMode = 0;
    int m_nSide = 0;
    int m_nWideBar = 1;
    int m_nBarStyle = 0;
    CMenuBitmapButton m_btnAdd;
    CMenuBitmapButton m_btnDelete;

    BOOL CreateArrowButton(CMenuBitmapButton& button, UINT nID);
    void PlaceButtons(BOOL bRedrawNow);
    void SetSizes(int nBar, int nGap, int cxBorder, int cyBorder);
    void UpdateRatio(int cxColumn0);
    afx_msg void OnArrowCommand(UINT nID);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    DECLARE_MESSAGE_MAP()
};
