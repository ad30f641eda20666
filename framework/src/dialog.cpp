// Dialogs: modal (reusable: each DoModal builds the window again) and modeless from templates,
// and dialog data exchange.
#include "afxwin.h"

// Builds dialogs from resource templates, runs them modally or modelessly, and moves values
// between their controls and variables. Create, CreateIndirect and DoModal meet in
// CreateDlgIndirect, which ties the new window to the object. WM_INITDIALOG then reaches
// HandleInitDialog, which fills the controls through OnInitDialog and UpdateData. OnOK and
// OnCancel finish in EndDialog, whose route depends on the modal flags that DoModal sets. The DDX
// functions work in both directions, chosen by m_bSaveAndValidate, and leave a failure on the
// exchange object for UpdateData to report.
IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
    ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

CDialog::CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd)
{
}

CDialog::~CDialog()
{
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

// The dialog manager calls this for messages our window procedure passed on; it adds nothing.
INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Reads back the property that HandleInitDialog sets. 0 means the window has none, as with a
// dialog whose template goes by a string name.
UINT AfxGetDialogTemplateId(HWND hWnd) { return (UINT)(UINT_PTR)::GetPropW(hWnd, AFX_DIALOG_ID_PROP); }

// Looks in the resource module first and then in the program's own. hInst comes back as the module
// searched last, so the dialog is created against the module its template came from. The locked
// memory belongs to that module and is not freed.
static LPCDLGTEMPLATEW LoadTemplate(LPCWSTR name, HINSTANCE& hInst)
{
    hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceW(hInst, name, (LPCWSTR)RT_DIALOG);
    if (!hRes) {
        hInst = AfxGetInstanceHandle();
        hRes = ::FindResourceW(hInst, name, (LPCWSTR)RT_DIALOG);
    }
    if (!hRes) return nullptr;
    HGLOBAL h = ::LoadResource(hInst, hRes);
    return h ? (LPCDLGTEMPLATEW)::LockResource(h) : nullptr;
}

BOOL CDialog::CreateDlgIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst)
{
    // An object holds one window at a time, so a second creation is refused while m_hWnd is set.
    if (!lpDialogTemplate || m_hWnd) return FALSE;
    if (!hInst) hInst = AfxGetResourceHandle();
    HWND hParent = pParentWnd->GetSafeHwnd();
    // The hook must be in place before the window exists, so that the messages sent during
    // creation already reach this object, and it comes off straight afterwards so that no later
    // window is taken for this one.
    AfxHookWindowCreate(this);
    HWND hWnd = ::CreateDialogIndirectParamW(hInst, lpDialogTemplate, hParent, AfxDlgProc, 0);
    AfxUnhookWindowCreate();
    if (!hWnd) {
        // The window may have been attached before creation failed. Without Detach the stale
        // handle would make each later attempt fail the m_hWnd test above.
        if (m_hWnd) Detach();
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) { return Create(MAKEINTRESOURCEW(nIDTemplate), pParentWnd); }

BOOL CDialog::Create(LPCWSTR lpszTemplateName, CWnd* pParentWnd)
{
    // The name is kept because HandleInitDialog, which runs inside the creation below, takes the
    // template id from it.
    m_lpszTemplateName = lpszTemplateName;
    if (IS_INTRESOURCE(lpszTemplateName) && m_nIDHelp == 0) m_nIDHelp = (UINT)(UINT_PTR)lpszTemplateName;
    HINSTANCE hInst = nullptr;
    LPCDLGTEMPLATEW tmpl = LoadTemplate(lpszTemplateName, hInst);
    if (!tmpl) return FALSE;
    // A null parent falls back to the one given to the constructor, and the one used is
    // remembered.
    if (!pParentWnd) pParentWnd = m_pParentWnd;
    m_pParentWnd = pParentWnd;
    return CreateDlgIndirect(tmpl, pParentWnd, hInst);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst)
{
    m_pParentWnd = pParentWnd;
    return CreateDlgIndirect(lpDialogTemplate, pParentWnd, hInst);
}

INT_PTR CDialog::DoModal()
{
    if (m_hWnd) return -1;  // already shown
    HINSTANCE hInst = nullptr;
    LPCDLGTEMPLATEW tmpl = LoadTemplate(m_lpszTemplateName, hInst);
    if (!tmpl) return -1;

    HWND hWndTop = nullptr;
    HWND hWndParent = CWnd::GetSafeOwner_(m_pParentWnd->GetSafeHwnd(), &hWndTop);
    BOOL bEnableParent = FALSE;
    // Only an owner that is enabled now is disabled, and bEnableParent records it. An owner that
    // some outer dialog had already disabled therefore stays disabled when this one ends.
    if (hWndParent && hWndParent != ::GetDesktopWindow() && ::IsWindowEnabled(hWndParent)) {
        ::EnableWindow(hWndParent, FALSE);
        bEnableParent = TRUE;
    }

    // -1 is what the caller gets if creation fails, since nothing then replaces it.
    m_nModalResult = -1;
    // Set before creation, because OnInitDialog may already call EndDialog: the flag sends that
    // call to EndModalLoop, and the test after creation skips the loop if the flag is gone by
    // then.
    m_nFlags |= WF_CONTINUEMODAL;
    CWnd parentTmp;  // no object needed for the owner: pass its handle through a stack wrapper
    parentTmp.m_hWnd = hWndParent;
    BOOL created = CreateDlgIndirect(tmpl, hWndParent ? &parentTmp : nullptr, hInst);
    // The wrapper only borrows the owner's handle, so it is emptied before its destructor runs.
    parentTmp.m_hWnd = nullptr;
    if (created && (m_nFlags & WF_CONTINUEMODAL)) {
        RunModalLoop(0);
    }
    m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);

    if (m_hWnd) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    // The owner is enabled again before the dialog goes, so that it gets the activation back.
    if (bEnableParent) ::EnableWindow(hWndParent, TRUE);
    if (hWndParent && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(hWndParent);
    // The window goes but the object and its member variables stay, so the caller can read the
    // exchanged values and call DoModal again.
    if (m_hWnd) ::DestroyWindow(m_hWnd);
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    // WF_CONTINUEMODAL alone is enough, which covers a call made before the loop has started.
    // Outside DoModal the result is stored here, and without a window nothing happens.
    if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) {
        EndModalLoop(nResult);
    } else if (m_hWnd) {
        m_nModalResult = nResult;
        ::EndDialog(m_hWnd, nResult);
    }
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    // The template id stays on the window, so that tools on other threads can tell dialogs apart.
    if (IS_INTRESOURCE(m_lpszTemplateName) && m_lpszTemplateName)
        ::SetPropW(m_hWnd, AFX_DIALOG_ID_PROP, (HANDLE)(UINT_PTR)m_lpszTemplateName);
    // The position is taken before OnInitDialog so that a move made there can be told from the
    // template's own position. With before at 10,10 and after at 10,10 the dialog is centred; with
    // after at 50,10 it stays.
    CRect before;
    GetWindowRect(&before);
    BOOL bResult = OnInitDialog();
    // A top-level dialog that its initialisation did not move is centred on its owner.
    if (m_hWnd && !(GetStyle() & WS_CHILD) && !(GetStyle() & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN))) {
        CRect after;
        GetWindowRect(&after);
        if (after.left == before.left && after.top == before.top) CenterWindow();
    }
    // Goes back to the dialog manager: TRUE lets it set the focus, FALSE means OnInitDialog has
    // set it.
    return bResult;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // A failed exchange keeps the dialog open, so IDOK is only returned with values that were
    // taken over.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// TRUE copies controls to variables, FALSE variables to controls. Fields exchanged before a
// failing one keep their new values.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    // Comes before the child test, so that tooltips also work on child pages.
    if (m_nFlags & WF_TOOLTIPS) FilterToolTipMessage(pMsg);
    // A child page leaves keyboard navigation to the dialog that holds it.
    if (GetStyle() & WS_CHILD) return FALSE;
    return PreTranslateInput(pMsg);
}

// ---------------------------------------------------------------- data exchange
HWND CDataExchange::PrepareCtrl(int nIDC)
{
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    // A missing control fails the whole exchange, in either direction.
    if (!h) m_bFailed = TRUE;
    return h;
}

// Binds the control on the first exchange, usually the one from OnInitDialog, and does nothing on
// later ones.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    if (rControl.m_hWnd) return;  // already bound for this showing
    HWND h = pDX->PrepareCtrl(nIDC);
    if (h) rControl.SubclassWindow(h);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h) return;
    if (pDX->m_bSaveAndValidate) {
        int n = ::GetWindowTextLengthW(h);
        // One place more than the text, for the terminating null: for 5 characters the buffer has
        // 6, GetWindowTextW returns 5, and ReleaseBuffer cuts the string to 5.
        LPWSTR p = value.GetBufferSetLength(n + 1);
        int got = ::GetWindowTextW(h, p, n + 1);
        value.ReleaseBuffer(got > 0 ? got : 0);
    } else {
        ::SetWindowTextW(h, value);
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value)
{
    if (!pDX->PrepareCtrl(nIDC)) return;
    if (pDX->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        int v = (int)::GetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, &ok, TRUE);
        // GetDlgItemInt returns 0 for empty or non-numeric text too, so only ok tells that from a
        // typed 0. On failure value keeps its old number.
        if (ok) value = v; else pDX->Fail();
    } else {
        ::SetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, (UINT)value, TRUE);
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value)
{
    if (!pDX->PrepareCtrl(nIDC)) return;
    if (pDX->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        // Read as unsigned, so 3000000000 fits here though it would fail in the int version.
        UINT v = ::GetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, &ok, FALSE);
        if (ok) value = v; else pDX->Fail();
    } else {
        ::SetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, value, FALSE);
    }
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value)
{
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h) return;
    if (pDX->m_bSaveAndValidate)
        value = (int)::SendMessageW(h, BM_GETCHECK, 0, 0);
    else
        ::SendMessageW(h, BM_SETCHECK, (WPARAM)value, 0);
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value)
{
    // nIDC is the first radio button of a group; value is the index of the checked one (-1 none).
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h) return;
    if (pDX->m_bSaveAndValidate) value = -1;
    int i = 0;
    do {
        // Other controls inside the group, such as a label, are passed over without using up an
        // index. For radio, label, radio with the last one checked, value becomes 1.
        if (::SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
            if (pDX->m_bSaveAndValidate) {
                if (::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = i;
            } else {
                ::SendMessageW(h, BM_SETCHECK, i == value ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            ++i;
        }
        // The walk follows the tab order and stops at the next control with WS_GROUP. The test
        // comes at the end because the first button normally carries that style itself.
        h = ::GetWindow(h, GW_HWNDNEXT);
    } while (h && !(::GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP));
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index)
{
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h) return;
    // With nothing selected this gives CB_ERR, which is -1, and setting -1 clears the selection
    // again.
    if (pDX->m_bSaveAndValidate)
        index = (int)::SendMessageW(h, CB_GETCURSEL, 0, 0);
    else
        ::SendMessageW(h, CB_SETCURSEL, (WPARAM)index, 0);
}
