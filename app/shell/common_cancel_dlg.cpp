#include "shell/common_cancel_dlg.h"

#include "resource.h"

CCommonCancelDlg::CCommonCancelDlg(CWnd* pParent) : CDialog(IDD_COMMON_CANCEL, pParent) {}

CCommonCancelDlg::~CCommonCancelDlg()
{
    // A question still open when its job deletes it must not stay on the screen.
    if (m_hWnd && ::IsWindow(m_hWnd)) ::PostMessageW(m_hWnd, WM_COMMAND, IDCANCEL, 0);
}

BOOL CCommonCancelDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CString text;
    if (m_nMessageID) text.LoadString((UINT)m_nMessageID);
    SetDlgItemText(IDC_STATIC, text);
    return TRUE;
}
