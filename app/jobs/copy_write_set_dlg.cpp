/*
 * Keeps one verify choice for two copy modes and lets the person change it in a dialog. The
 * constructor loads the flag from the registry, ShowModal notes the mode and runs the dialog, and
 * the destructor writes the flag back under both names. The check box is taken over in OnOK alone,
 * so a cancelled dialog writes back the value it held before.
 */
#include "jobs/copy_write_set_dlg.h"

#include "resource.h"
#include "shell/modes.h"
#include "shell/registry_ctrl.h"

namespace {

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCopyWriteSetDlg, CDialog)
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CCopyWriteSetDlg::CCopyWriteSetDlg(CWnd* pParent) : CDialog(IDD, pParent)
{
    // One flag serves both copy modes; the image-to-disc value is read last and decides.
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    // A name that cannot be read leaves the flag alone, so with neither present the 1 from the
    // header stands. With 1 under the first name and 0 under the second, the flag ends as 0.
    for (UINT name : {IDS_REG_CHKBACKUPVERIFY, IDS_REG_CHKIMGKELVASVERIFY}) {
        DWORD value = 0;
        if (reg.QueryDWORDValue(HKEY_CURRENT_USER, key, Str(name), &value) == ERROR_SUCCESS)
            m_bVerify = static_cast<int>(value);
    }
}

CCopyWriteSetDlg::~CCopyWriteSetDlg()
{
    CRegistryCtrl reg;
    const CString key = Str(IDS_REG_SETTINGS_KEY);
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(IDS_REG_CHKBACKUPVERIFY), static_cast<DWORD>(m_bVerify));
    reg.SetDWORDValue(HKEY_CURRENT_USER, key, Str(IDS_REG_CHKIMGKELVASVERIFY), static_cast<DWORD>(m_bVerify));
}

INT_PTR CCopyWriteSetDlg::ShowModal(int nMode)
{
    m_nMode = nMode;
    return DoModal();
}

BOOL CCopyWriteSetDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CheckDlgButton(IDC_SETTINGS_VERIFY, m_bVerify ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

BOOL CCopyWriteSetDlg::OnEraseBkgnd(CDC* pDC)
{
    const CString caption = m_nMode == MODE_DISC_BACKUP     ? Str(IDS_MSG_15224)
                            : m_nMode == MODE_IMAGE_TO_DISC ? Str(IDS_MSG_15225)
                                                            : CString();
    CString shown;
    GetWindowText(shown);
    // Setting the caption only when it differs keeps repeated erasing from setting it again.
    if (shown != caption)
        SetWindowText(caption);
    return CDialog::OnEraseBkgnd(pDC);
}

void CCopyWriteSetDlg::OnOK()
{
    m_bVerify = IsDlgButtonChecked(IDC_SETTINGS_VERIFY) == BST_CHECKED ? 1 : 0;
    EndDialog(IDOK);
}
