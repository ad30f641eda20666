// Stand-ins of the one-question dialogs and the write sequence;
// modal answers come from the job script.
#include "afxwin.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/write_sequence.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "standins/job_script.h"
#include "standins/job_standins.h"
#include "standins/pane_standins.h"

#include <cwchar>
#include <string>

JobStandInRecord& JobStandIns()
{
    static JobStandInRecord record;
    return record;
}

CWriteSequence::CWriteSequence() : m_pDoc(GetAppDocument()), m_pMainWnd(AfxGetMainWnd()) {}
CWriteSequence::~CWriteSequence() = default;
int CWriteSequence::Run(int nMode)
{
    CMainFrameCtrl* pCtrl = GetMainFrameCtrl();
    if (!m_pDoc || !pCtrl) return 0;
    // The job flag and the busy flag stay set while the job runs, as the real sequence keeps them.
    pCtrl->SetJobRunning(TRUE);
    pCtrl->SetBusy(TRUE);
    JobStandIns().flagsDuringJob.emplace_back(pCtrl->IsJobRunning(), pCtrl->IsBusy());
    if (JobStandIns().onRun) {
        const int scripted = JobStandIns().onRun(nMode);
        pCtrl->SetBusy(FALSE);
        pCtrl->SetJobRunning(FALSE);
        JobScript::Current().Log("CWriteSequence::Run mode=%d scripted=%d", nMode, scripted);
        return scripted;
    }
    int result = 0;
    switch (nMode) {
    case MODE_AUDIO_CD: result = m_pDoc->WriteAudioCd(&pCtrl->m_audioSettings); break;
    case MODE_DATA_DISC: result = m_pDoc->WriteDataDisc(&pCtrl->m_dataSettings); break;
    case MODE_DISC_BACKUP:
    case MODE_IMAGE_TO_DISC: result = m_pDoc->RunCopyJob(&pCtrl->m_copySettings, nMode); break;
    case MODE_DISC_TO_IMAGE: result = m_pDoc->RunCopyJob(nullptr, nMode); break;
    default: break;
    }
    pCtrl->SetBusy(FALSE);
    pCtrl->SetJobRunning(FALSE);
    JobStandIns().jobResults.push_back(result);
    JobScript::Current().Log("CWriteSequence::Run mode=%d result=%d", nMode, result);
    return 1;
}
