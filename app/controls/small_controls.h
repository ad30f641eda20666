// Three thin controls, each adding one behaviour to its framework base: a combo box that tells
// its parent when its list closes, an in-place editor that hides itself and reports when the
// user leaves it, and a slider whose thumb jumps to the point clicked on its channel.
#pragma once
#include "afxcmn.h"

// Posts UWM_COMBO_CLOSEUP to its parent when the list closes; the parent never sees CBN_CLOSEUP.
class CMyComboBox : public CComboBoxEx {
    DECLARE_DYNAMIC(CMyComboBox)
public:
    CMyComboBox() = default;

protected:
    afx_msg void OnCloseUp();
    DECLARE_MESSAGE_MAP()
};

// Enter and Tab give the focus back to the parent; with the end-on-leave flag, losing the focus
// to another window hides the editor and posts UWM_EDIT_END to the parent. With the upper-case
// flag every change of the text is turned into upper case.
class CMyEdit : public CEdit {
    DECLARE_DYNAMIC(CMyEdit)
public:
    CMyEdit() = default;

    int m_bEndOnLeave = 0;
    int m_bUpperCase = 0;

protected:
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnKillFocus(CWnd* pNewWnd);
    afx_msg void OnTextChange();
    DECLARE_MESSAGE_MAP()
};

// A click on the channel moves the thumb straight there and lets the drag start from it.
class CMySliderCtrl : public CSliderCtrl {
    DECLARE_DYNAMIC(CMySliderCtrl)
public:
    CMySliderCtrl() = default;

protected:
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    DECLARE_MESSAGE_MAP()
};
