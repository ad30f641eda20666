// Stand-ins of the settings holders, the one-question dialogs, the write control column, the
// media player's CD lookup and the write sequence. The holders keep their defaults (nothing is
// read from or written to the settings key); modal answers come from the job script.
#include "afxwin.h"
#include "frame/main_frame_ctrl.h"
#include "jobs/wmp_cd_info.h"
#include "jobs/write_ctrl_wnd.h"
#include "jobs/write_sequence.h"
#include "shell/general_util.h"
#include "shell/kelvas_doc.h"
#include "shell/modes.h"
#include "standins/job_script.h"
#include "standins/job_standins.h"

#include <cwchar>

JobStandInRecord& JobStandIns()
{
    static JobStandInRecord record;
    return record;
}

namespace {
int Modal(const char* who)
{
    int answer = JobScript::Current().NextAnswer(IDOK);
    JobScript::Current().Log("%s::DoModal answer=%d", who, answer);
    return answer;
}

bool TwoByteCodePage()
{
    UINT cp = ::GetACP();
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}
}  // namespace

CAudioWriteSetDlg::CAudioWriteSetDlg(CWnd*) { b2ByteCdText = TwoByteCodePage() ? 1 : 0; }
CAudioWriteSetDlg::~CAudioWriteSetDlg() = default;
INT_PTR CAudioWriteSetDlg::ShowModal(CList<tagDRIVEPARAM>* pList)
{
    pDriveList = pList;
    return Modal("CAudioWriteSetDlg");
}
void CAudioWriteSetDlg::CheckWmpSettings()
{
    ++JobStandIns().checkWmpCalls;
    JobScript::Current().Log("CAudioWriteSetDlg::CheckWmpSettings");
}

CDataWriteSetDlg::CDataWriteSetDlg(CWnd*) {}
CDataWriteSetDlg::~CDataWriteSetDlg() = default;
INT_PTR CDataWriteSetDlg::ShowModal(CList<tagDRIVEPARAM>* pList)
{
    pDriveList = pList;
    return Modal("CDataWriteSetDlg");
}

CBootDiscSetDlg::CBootDiscSetDlg(CWnd*) {}
CBootDiscSetDlg::~CBootDiscSetDlg() = default;

CCopyWriteSetDlg::CCopyWriteSetDlg(CWnd*) {}
CCopyWriteSetDlg::~CCopyWriteSetDlg() = default;
INT_PTR CCopyWriteSetDlg::ShowModal(int nMode)
{
    m_nMode = nMode;
    return Modal("CCopyWriteSetDlg");
}

CCopyRightDlg::CCopyRightDlg(CWnd*) {}
CCopyRightDlg::~CCopyRightDlg() = default;

IMPLEMENT_DYNCREATE(CWriteCtrlWnd, CWnd)
CWriteCtrlWnd::CWriteCtrlWnd() = default;
CWriteCtrlWnd::~CWriteCtrlWnd() = default;
int CWriteCtrlWnd::SetCapacity(ULONGLONG ullCapacity)
{
    JobStandIns().capacities.push_back(ullCapacity);
    return 1;
}
int CWriteCtrlWnd::FillSizeList()
{
    ++JobStandIns().fillSizeListCalls;
    return JobStandIns().fillSizeListResult;
}
LRESULT CWriteCtrlWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_bRegistered)
        if (CMainFrameCtrl* pCtrl = GetMainFrameCtrl()) m_bRegistered = pCtrl->SetPane(PANE_WRITE_CTRL, this);
    return CWnd::WindowProc(message, wParam, lParam);
}

WmpCdInfo::WmpCdInfo() { ++JobStandIns().wmpObjects; }
WmpCdInfo::~WmpCdInfo() { --JobStandIns().wmpObjects; }
DWORD WmpCdInfo::GetCdInfo(wchar_t*** pppTitles, wchar_t*** pppArtists, int nDrive)
{
    JobStandInRecord& r = JobStandIns();
    ++r.wmpCalls;
    JobScript::Current().Log("WmpCdInfo::GetCdInfo drive=%d", nDrive);
    const WORD count = LOWORD(r.wmpResult);
    if (count == 0) return r.wmpResult;
    auto make = [count](const std::vector<std::wstring>& names) {
        wchar_t** out = new wchar_t*[count + 1];
        for (int i = 0; i <= count; ++i) {
            std::wstring s = i >= 1 && (size_t)i <= names.size() ? names[i - 1] : std::wstring();
            out[i] = new wchar_t[s.size() + 1];
            wcscpy(out[i], s.c_str());
        }
        return out;
    };
    *pppTitles = make(r.wmpTitles);
    *pppArtists = make(r.wmpArtists);
    return r.wmpResult;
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
