#include "jobs/copy_right_dlg.h"

#include "resource.h"

CCopyRightDlg::CCopyRightDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CCopyRightDlg::~CCopyRightDlg() = default;

void CCopyRightDlg::OnOK()
{
    // A clear box leaves the result as the caller set it.
    if (IsDlgButtonChecked(IDC_COPYRIGHT_DONT_SHOW) == BST_CHECKED)
        m_bDontShowAgain = 1;
    EndDialog(IDOK);
}
