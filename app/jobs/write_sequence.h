// One recording job from the confirmations to the ejected disc, built on the stack.
#pragma once
#include "afxwin.h"

#include "shell/drive_param.h"

class CKelvasDoc;
class CMainFrameCtrl;
struct tagDATASETPARAM;

// Questions the user already accepted in one job; never cleared while it runs.
enum : DWORD {
    ACCEPTED_CLOSE_DISC = 1,      // 15284
    ACCEPTED_DL_CLOSE = 2,        // 15280: the copy's close-disc flag becomes 1
    ACCEPTED_LAYER_JUMP = 4,      // dialog 230: the copy's DVD file system becomes UDF 1.02
    ACCEPTED_HD_DVD_UDF250 = 8,   // 15305: the copy's HD DVD file system becomes UDF 2.50
};

class CWriteSequence {
public:
    CWriteSequence();
    ~CWriteSequence();
    CWriteSequence(const CWriteSequence&) = delete;
    CWriteSequence& operator=(const CWriteSequence&) = delete;

    // 1 when the job ended normally (a disc was accepted, or a copy job ran); the caller then
    // ejects once more and re-applies the mode.
    int Run(int nMode);

    // Each nonzero to go on, except GetConfirmText, which gives the question's string id.
    int ConfirmStart();
    UINT GetConfirmText();
    int WriteLoop();
    int WaitAudioMedia();
    int WaitBootMedia();
    int WaitDataMedia();
    int AskErase();
    int EjectAndRefresh();
    int WriteOnce();
    int FinishAudioCd();
    int FinishBootDisc();
    int FinishDataDisc();

    CKelvasDoc* m_pDoc = nullptr;
    CWnd* m_pMainWnd = nullptr;
    tagDRIVEPARAM m_targetDrive = {};
    int m_nMode = 0;
    tagDATASETPARAM* m_pDataSettings = nullptr;  // data mode: this job's copy of the settings
    DWORD m_dwAccepted = 0;
    BOOL m_bWrote = FALSE;

private:
    CMainFrameCtrl* Ctrl() const;
    int Box(UINT nID, UINT nType);
    BOOL Eject();
    // Re-reads the target record and shows it in the column and the header bars.
    void Refresh();
    BOOL ReadMedia(_MEDIAINFORMATION* pInfo);
    // The write column's used size; FALSE without a target frame.
    BOOL GetUsedSize(ULONGLONG* pBytes);
    // The job and busy flags around writes, erases and some boxes.
    void SetGuards(BOOL bJob, BOOL bBusy);
    // For a medium not yet unusable: counts passes in a row that read a capacity of 0. TRUE to read
    // the medium again; after too many such passes the medium is marked unusable instead.
    BOOL ReadAgainForCapacity(DWORD dwCapacity, BOOL* pUnusable);

    int m_nTarget = 0;
    int m_nSource = 0;
    int m_nZeroCapacityPasses = 0;
};
