/*
 * Runs two dialogs that exchange data with their caller through members: one edits four track and
 * disc texts, the other asks about a file. Members set beforehand are shown on opening, and the
 * answers are read from them after closing.
 */
#include "jobs/audio_track_dlgs.h"

#include "resource.h"

// ---------------------------------------------------------------- track names

CAudioPropertyDlg::CAudioPropertyDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CAudioPropertyDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_TRACK_TITLE, m_strTrackTitle);
    SetDlgItemText(IDC_TRACK_ARTIST, m_strTrackArtist);
    SetDlgItemText(IDC_DISC_TITLE, m_strDiscTitle);
    SetDlgItemText(IDC_DISC_ARTIST, m_strDiscArtist);
    return TRUE;
}

// Only OK copies the texts back, so cancelling leaves the members unchanged.
void CAudioPropertyDlg::OnOK()
{
    GetDlgItemText(IDC_TRACK_TITLE, m_strTrackTitle);
    GetDlgItemText(IDC_TRACK_ARTIST, m_strTrackArtist);
    GetDlgItemText(IDC_DISC_TITLE, m_strDiscTitle);
    GetDlgItemText(IDC_DISC_ARTIST, m_strDiscArtist);
    CDialog::OnOK();
}

// ---------------------------------------------------------------- low-quality files

BEGIN_MESSAGE_MAP(CAudioRateDlg, CDialog)
    ON_BN_CLICKED(IDC_RATE_YES_ALL, &CAudioRateDlg::OnYesToAll)
END_MESSAGE_MAP()

CAudioRateDlg::CAudioRateDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CAudioRateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // An empty name keeps the template's own text.
    if (!m_strFileName.IsEmpty()) SetDlgItemText(IDC_RATE_FILE_NAME, m_strFileName);
    return TRUE;
}

void CAudioRateDlg::OnYesToAll()
{
    // The dialog also ends with IDOK here, so this flag carries the "all" part of the answer.
    m_bYesToAll = 1;
    EndDialog(IDOK);
}
