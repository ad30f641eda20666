// The progress dialog of reading a boot floppy into the data disc.
#pragma once
#include "afxwin.h"

#include <memory>

#include "afxcmn.h"
#include "orvantix.h"
#include "resource.h"

class CCommonCancelDlg;

#define IDT_BOOTIMG_POLL 500

class CBootImgProgressDlg : public CDialog {
public:
    enum { IDD = IDD_BOOT_IMAGE_PROGRESS };
    CBootImgProgressDlg();
    ~CBootImgProgressDlg() override;

    // -1 for a null or all-ones progress object; else the engine's result of the read.
    int RunProgress(HPROGRESS hProgress);

protected:
    BOOL OnInitDialog() override;
    // Esc and the close box come as the Cancel command.
    void OnCancel() override {}
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnCancelButton();
    DECLARE_MESSAGE_MAP()

private:
    void Report(int nLine, DWORD dwCategory);
    void CloseCancelQuestion();

    HPROGRESS m_hProgress;
    UINT_PTR m_nTimer;
    std::unique_ptr<CCommonCancelDlg> m_pCancelDlg;
};
