// Built for both targets: the framework and a UTF-8 resource script link into a 32-bit program.
// Never run here; the i686 build is checked with objdump.
#include "afxcmn.h"
#include "afxdlgs.h"
#include "afxext.h"
#include "orvfw_seams.h"
#include "test_res.h"

// Holds one object of each control class, so that their code has to be linked in.
class CCheckDlg : public CDialog {
public:
    CCheckDlg() : CDialog(IDD_TEST) {}
    CBitmapButton m_button;
    CComboBoxEx m_combo;
    CListCtrl m_list;
    CTreeCtrl m_tree;
    CProgressCtrl m_progress;
    CSliderCtrl m_slider;
    CImageList m_images;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_images.Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1);
        // Binds the control directly, as this class has no DoDataExchange.
        m_progress.SubclassDlgItem(IDC_PROGRESS, this);
        m_progress.SetRange32(0, 1 << 30);
        return TRUE;
    }
    afx_msg void OnPaint()
    {
        // Its lifetime brackets the painting with BeginPaint and EndPaint, which also marks the
        // window as painted; without it WM_PAINT would keep coming.
        CPaintDC dc(this);
        TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {10, 10, 0xFF00, 0xFF00, 0xFF00, 0}};
        GRADIENT_RECT r{0, 1};
        dc.GradientFill(v, 2, &r, 1, GRADIENT_FILL_RECT_H);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCheckDlg, CDialog)
    ON_WM_PAINT()
END_MESSAGE_MAP()

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    CString s;
    // Takes a 64-bit argument through %I64u, giving "free 1".
    s.Format(L"%s %I64u", L"free", 1ULL);
    ULARGE_INTEGER free{};
    OrvGetDiskFreeSpaceEx(L"C:\\", &free, nullptr, nullptr);
    CFileDialog dlg(TRUE);
    CString folder;
    OrvBrowseForFolder(nullptr, BIF_RETURNONLYFSDIRS, nullptr, nullptr, folder);
    CFileStatus st;
    CFile::GetStatus(L"C:\\boot.ini", st);
    s.AppendFormat(L" %d", st.m_mtime.GetYear());
    CCheckDlg check;
    // Stops at the first answer other than IDOK; the exit code is 0 only when all three windows
    // were confirmed.
    return AfxMessageBox(s, MB_OK) == IDOK && check.DoModal() == IDOK && dlg.DoModal() == IDOK ? 0 : 1;
}
