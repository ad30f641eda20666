// The header bar of the target pane: the picture of the target disc, the caption, the bitmap
// buttons, and by mode the disc title (1174) and disc artist (1175) edits, the volume label
// (1174), or the target drive's line.
#pragma once
#include "afxcmn.h"
#include "afxcoll.h"
#include "controls/menu_bitmap_button.h"
#include "controls/small_controls.h"
#include "shell/drive_param.h"

class CTargetCtrlWnd : public CWnd {
    DECLARE_DYNCREATE(CTargetCtrlWnd)
public:
    CTargetCtrlWnd();
    ~CTargetCtrlWnd() override;

    BOOL CreateControls();
    BOOL SetMode(int nMode);
    BOOL SetDiscPicture(int nState);
    // nIndex 0: edit 1174 (disc title or volume label); 1: edit 1175 (disc artist).
    BOOL GetFieldText(CString& strText, int nIndex);
    BOOL SetFieldText(CString strText, int nIndex);
    void EnableFields(BOOL bEnable);
    INT_PTR OnToolHitTest(CPoint point, TOOLINFOW* pTI) const override;

    int GetMode() const { return m_nMode; }
    int GetDiscPicture() const { return m_nPictureState; }

    // The document's drive list, set by the pane frame before every layout; not owned.
    CList<tagDRIVEPARAM>* m_pDriveList = nullptr;

    CMenuBitmapButton m_btnUp;
    CMenuBitmapButton m_btnTree;
    CMenuBitmapButton m_btnView;
    CMenuBitmapButton m_btnNewFolder;
    CMenuBitmapButton m_btnEject;
    CMyEdit m_editTitle;
    CMyEdit m_editArtist;
    CWnd m_driveText;
    CAnimateCtrl m_animate;

protected:
    // Registers the window in the main frame's role table on every message until it is taken.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnPaint();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

    void OnFieldKillFocus(int nId);
    void ConvertCdText(CMyEdit& edit);
    void ApplyVolumeLabel();
    void Eject();
    void ShowViewMenu();
    void DeleteModePicture();

    BOOL m_bRegistered = FALSE;
    int m_nMode = 0;
    int m_nPictureState = -1;
    HBITMAP m_hModePicture = nullptr;
    CFont m_fontNormal;
    CFont m_fontCaption;
};
