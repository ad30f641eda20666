// The file-progress dialog: it runs one of the engine's file workers on a data disc (adding
// items, importing the last session, loading a project, checking the sources before recording)
// and answers the questions the worker asks while it runs.
#pragma once
#include "afxwin.h"

#include "afxcoll.h"
#include "jobs/name_conflict_dlgs.h"
#include "orvantix.h"
#include "resource.h"

#include <memory>

class CCommonCancelDlg;
class CDataFileErrorDlg;

// UWM_FILE_PROGRESS: the message id the dialog gives the engine.
#include "shell/window_messages.h"

class CFileProgressDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_PROGRESS };
    enum Mode { MODE_ADD = 2, MODE_READ_FILE_SYSTEM = 4, MODE_LOAD_PROJECT = 8, MODE_EXIST_CHECK = 16 };

    explicit CFileProgressDlg(CWnd* pParent = nullptr);
    ~CFileProgressDlg() override;

    // Each returns -1 without showing anything for a null or all-ones handle or a null map,
    // path or list. Otherwise the modal result: 0 when the work ended well; -1 when the user
    // cancelled or there was nothing to add; an engine result code when the work failed (the
    // dialog has reported it); 2 when the existence check was cancelled.
    // pItems: source path on the computer -> path on the disc; it stays the caller's.
    int AddItems(HDATADISK hDisc, CMapStringToString* pItems);
    // The caller makes the file-progress object and destroys it after the dialog returned.
    int ReadFileSystem(HDATADISK hDisc, HDRIVE hDrive, HFILEPROGRESS hFileProgress);
    int LoadProject(HDATADISK hDisc, LPCWSTR lpszProjectPath, HFILEPROGRESS hFileProgress);
    // Every missing source becomes an entry of pErrorDlg and is dropped from the compilation.
    int ExistCheck(HDATADISK hDisc, HDRIVE hDrive, CDataFileErrorDlg* pErrorDlg, HFILEPROGRESS hFileProgress);

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The reply to the worker, or false when the event is not answered (the worker gets 0).
    bool OnFileProgress(UINT nEvent, LPWSTR lpszText, LRESULT* pReply);
    LRESULT OnNameExists(LPCWSTR lpszDiscPath);
    LRESULT OnBadName(LPWSTR lpszBuffer);
    bool OnContinueOrCancel(CDialog& dlg, LRESULT* pReply);
    void OnFinished();
    void AddNextItem();
    bool EnterMissingFile();
    // The result of modes 4, 8 and 16 from the worker's own result.
    int WorkResult();
    void EndWith(int nResult);
    void Report(int nLine, DWORD dwCategory, const CString& strMessage = CString());
    CString OpenFailureText(const CString& strPath) const;

    HDATADISK m_hDataDisk = nullptr;
    HDRIVE m_hDrive = nullptr;
    HFILEPROGRESS m_hFileProgress = nullptr;
    int m_nMode = 0;
    CString m_strProjectPath;
    CMapStringToString* m_pItems = nullptr;
    POSITION m_posNext = nullptr;
    CString m_strSource;  // the item being added
    int m_bAnswerForAll = 0;
    LRESULT m_lRemembered = 0;
    int m_bCancel = 0;
    int m_bCheckCancelled = 0;  // Cancel was pressed during the existence check
    bool m_bEnded = false;
    CFileDuplicationDlg m_dupDlg;
    CFileReNameDlg m_renameDlg;
    std::unique_ptr<CCommonCancelDlg> m_pCancelDlg;
    CDataFileErrorDlg* m_pErrorDlg = nullptr;
};
