// The main window's tool bar: the mode combo box, six disc and settings buttons and the music
// preview controls, whose looks follow the preview player it owns.
#pragma once
#include "afxext.h"
#include "controls/menu_bitmap_button.h"
#include "controls/small_controls.h"
#include "jobs/music_player.h"

class CMainToolBar : public CToolBar {
    DECLARE_DYNAMIC(CMainToolBar)
public:
    CMainToolBar();
    ~CMainToolBar() override;

    // The bar's controls, after the frame created the bar from its resource.
    BOOL CreateControls();
    BOOL CreateModeCombo();
    BOOL CreatePlayerButtons();
    BOOL CreateDiscButtons();
    BOOL SetMode(int nMode);
    CMusicPlayer* GetMusicPlayer() { return &m_player; }

    void OnPlayPause();
    void OnStop();
    void OnPrevious();
    void OnNext();
    void OnMute();
    BOOL PrepareItem();

    // Player buttons in their order, and the disc buttons in the order of the bar.
    enum { PLAY_PAUSE, STOP, PREVIOUS, NEXT, MUTE, PLAYER_BUTTONS };
    enum { DISC_BUTTONS = 6 };
    CMyComboBox& ModeCombo() { return m_comboMode; }
    CImageList& ModeImages() { return m_imageList; }
    CMenuBitmapButton& PlayerButton(int n) { return m_btnPlayer[n]; }
    CMenuBitmapButton& DiscButton(int n) { return m_btnDisc[n]; }
    CMySliderCtrl& Slider() { return m_slider; }
    int GetMode() const { return m_nMode; }
    int IsRegistered() const { return m_bRegistered; }

protected:
    CMyComboBox m_comboMode;
    CImageList m_imageList;
    CMenuBitmapButton m_btnDisc[DISC_BUTTONS];
    CMenuBitmapButton m_btnPlayer[PLAYER_BUTTONS];
    CMusicPlayer m_player;
    CMySliderCtrl m_slider;
    int m_nMode = 0;
    int m_bRegistered = 0;
    HBRUSH m_hSliderBrush = nullptr;

    BOOL InsertModeItems(BOOL bRebuild);
    BOOL LoadPlayLook(BOOL bPause);
    void Redraw(CMenuBitmapButton& button);
    void Report(int nLine);
    void Step(int nOperation);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnPaint();
    afx_msg void OnModeSelChange();
    afx_msg void OnModeDropDown();
    DECLARE_MESSAGE_MAP()
};
