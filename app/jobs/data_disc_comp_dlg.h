// The comparison of a recorded data disc with its sources: a worker walks the data disc's tree
// and compares every file that has a source with the file on the mounted disc.
#pragma once
#include "afxwin.h"

#include "orvantix.h"
#include "resource.h"

#define IDT_COMPARE_START 1000
#define IDT_COMPARE_CLOSE 2000
// Posted by the worker when it cannot set the close timer on the dialog itself.
#define UWM_COMPARE_FINISHED (WM_APP + 0x214)

// Results of one file compare (besides ORV_ERR_COMPARE_MISMATCH).
#define COMPARE_EQUAL 0
#define COMPARE_OPEN_FAILED 1
#define COMPARE_READ_FAILED 2
#define COMPARE_SIZE_DIFFERS 3
#define COMPARE_CANCELLED 4

class CDataDiscCompDlg : public CDialog {
public:
    enum { IDD = IDD_DATA_DISC_COMPARE };
    CDataDiscCompDlg();
    // Closes the thread handle (when still open) and the event.
    ~CDataDiscCompDlg() override;

    // 0 for a null or all-ones data disc, else 1. Mode 1 opens each file and its source, mode 2
    // also compares their contents. The caller then runs DoModal, whose value is the walk's result.
    int SetCompare(int nDriveNumber, HDATADISK hDisc, int nMode);

    DWORD m_dwResult;   // the walk's result; 0 when everything matched

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The hidden default button, Enter and Esc never end the dialog: only the close timer does.
    void OnOK() override {}
    void OnCancel() override {}
    afx_msg void OnCancelButton();
    DECLARE_MESSAGE_MAP()

    // Sets one of the dialog's timers; also called from the worker for the close timer.
    virtual UINT_PTR StartDialogTimer(UINT_PTR nIDEvent, UINT nElapse);

    DWORD CompareDisc();
    DWORD CompareLevel(HDATADISKFILE hFirst, const CString& parentPath);
    DWORD CompareFile(LPCWSTR lpszSource, LPCWSTR lpszTarget);

private:
    static unsigned __stdcall CompareThread(void* self);
    void RunCompare();
    void StartCompare();
    void FinishCompare();
    void ShowPaths(LPCWSTR lpszSource, LPCWSTR lpszTarget);
    void ReportFile(UINT nIDText, UINT nIDWhich, LPCWSTR lpszPath, int line, DWORD category);

    HANDLE m_hThread;
    HDATADISK m_hDisc;
    int m_nDriveNumber;
    HANDLE m_hEvent;
    int m_nMode;
    UINT_PTR m_nStartTimer;
    volatile LONG m_bCancel;
    volatile LONG m_bFinished;   // the worker's last step is done or under way
    unsigned char m_sourceBuffer[4096];
    unsigned char m_targetBuffer[4096];
};
