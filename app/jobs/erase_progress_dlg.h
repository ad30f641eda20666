// The progress dialog of every erase: it starts the erase itself, polls the progress object and
// ends with the engine's result. An erase cannot be cancelled.
#pragma once
#include "afxwin.h"

#include "afxcmn.h"
#include "orvantix.h"
#include "resource.h"

#define IDT_ERASE_START 100
#define IDT_ERASE_POLL 500

// The bar's position for the engine's position and total: it follows the position up to 95 %,
// then shows 95 % of it, so that it never looks full before the engine reports done.
int EraseBarPosition(unsigned long position, unsigned long total);

class CEraseProgressDlg : public CDialog {
public:
    enum { IDD = IDD_ERASE_PROGRESS };
    CEraseProgressDlg();
    ~CEraseProgressDlg() override;

    // Runs the dialog modally; the engine's result (ORV_OK on success), the engine's refusal of
    // the start, or -1 when the dialog could not start its timers. Without a progress object
    // nothing is erased: ORV_ERR_INVALID_HANDLE at once.
    int RunErase(HPROGRESS hProgress, HDRIVE hDrive, int nEraseFlag);

    HPROGRESS m_hProgress;
    CProgressCtrl m_bar;
    UINT_PTR m_nStartTimer;
    UINT_PTR m_nPollTimer;
    BOOL m_bDone;            // the engine reported the erase done
    int m_nEraseMode;        // the engine's flag: nonzero quick, 0 full
    HDRIVE m_hDrive;
    DWORD m_dwStartTick;
    BOOL m_bErrorReported;   // the dialog showed the failure itself

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // Esc and the close box: an erase cannot be stopped.
    void OnCancel() override {}
    afx_msg void OnCancelButton() {}
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDestroy();
    // Where the dialog's timers are set; a test may refuse one.
    virtual UINT_PTR StartDialogTimer(UINT_PTR nIDEvent, UINT nElapse);
    DECLARE_MESSAGE_MAP()

private:
    void Start();
    void Poll();
};
