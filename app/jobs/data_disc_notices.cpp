/*
 * Shows small modal dialogs, with members the caller fills before and reads after. Entries and the
 * appendable flag must be set before DoModal, because the OnInitDialog handlers turn them into
 * list rows and texts once, as the window is created. The two question dialogs catch Yes and No in
 * OnCommand, since CDialog by itself ends only on OK and Cancel.
 */
#include "jobs/data_disc_notices.h"

#include <commctrl.h>

namespace {

CString Str(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- read-error list

CDataFileErrorDlg::CDataFileErrorDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

int CDataFileErrorDlg::AddEntry(const tagERRORFILEPARAM& entry)
{
    const size_t before = m_entries.size();
    m_entries.push_back(entry);
    return m_entries.size() == before + 1 ? 1 : 0;
}

BOOL CDataFileErrorDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    HWND list = ::GetDlgItem(m_hWnd, IDC_ERROR_FILE_LIST);
    RECT client = {};
    ::GetClientRect(list, &client);
    // Each column gets a third, rounded down: 500 pixels give 166 each and leave 2 over.
    const int width = (client.right - client.left) / 3;
    const UINT headings[] = {IDS_MSG_15174, IDS_MSG_15175, IDS_MSG_15176};
    for (int column = 0; column < 3; ++column) {
        // pszText points into this string, so it must live until the insert message has returned.
        CString heading = Str(headings[column]);
        LVCOLUMNW col = {};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = width;
        col.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(heading));
        col.iSubItem = column;
        ::SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&col));
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const tagERRORFILEPARAM& e = m_entries[i];
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(e.strSourcePath));
        // The row comes from the control's answer, as a sorting list may place the item elsewhere
        // than at i.
        const int row = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // Column 0 is the item's own text, so sub-items 1 and 2 take cells 0 and 1.
        const CString* cells[] = {&e.strTargetPath, &e.strError};
        for (int sub = 1; sub <= 2; ++sub) {
            LVITEMW cell = {};
            cell.iSubItem = sub;
            cell.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(*cells[sub - 1]));
            ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------- DVD-R DL note

CDataFormat4Dlg::CDataFormat4Dlg(CWnd* pParent) : CDialog(IDD, pParent) {}

// ---------------------------------------------------------------- append-merge question

CDataImgMargeDlg::CDataImgMargeDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CDataImgMargeDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDYES || LOWORD(wParam) == IDNO)) {
        // The box counts only together with Yes; a tick followed by No leaves m_nAlwaysMerge as it
        // was.
        if (LOWORD(wParam) == IDYES && ::IsDlgButtonChecked(m_hWnd, IDC_MERGE_ALWAYS) == BST_CHECKED)
            m_nAlwaysMerge = 1;
        EndDialog(LOWORD(wParam));
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- project question

CDataProjectCtlDlg::CDataProjectCtlDlg(CWnd* pParent)
    : CDialog(IDD, pParent), m_strText1(Str(IDS_MSG_15299)), m_strText2(Str(IDS_MSG_15300))
{
}

BOOL CDataProjectCtlDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Tested here and not in the constructor, because the caller can set the flag only after
    // construction. When set, it replaces both texts, including any the caller stored.
    if (m_bAppendableDisc) {
        m_strText1 = Str(IDS_MSG_15301);
        m_strText2 = Str(IDS_MSG_15302);
    }
    SetDlgItemText(IDC_PROJECT_TEXT_1, m_strText1);
    SetDlgItemText(IDC_PROJECT_TEXT_2, m_strText2);
    return TRUE;
}

BOOL CDataProjectCtlDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDYES || LOWORD(wParam) == IDNO)) {
        EndDialog(LOWORD(wParam));
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}
