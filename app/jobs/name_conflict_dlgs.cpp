/*
 * Four dialogs ask about or report a problem with a file's name or path, and the id given to
 * EndDialog is the answer. The caller supplies the texts first, because OnInitDialog copies them
 * into the controls just once. Three of them keep a bare pointer that must stay valid while the
 * dialog is open, and the rename dialog also writes its result through it. The last two handle no
 * buttons themselves and leave closing to CDialog.
 */
#include "jobs/name_conflict_dlgs.h"

// ---------------------------------------------------------------- replace question

CFileDuplicationDlg::CFileDuplicationDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CFileDuplicationDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_FILE_PATH, m_strFilePath);
    return TRUE;
}

// The four answers close the dialog with their own id; anything else, such as IDCANCEL, takes the
// default route.
BOOL CFileDuplicationDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDYES:
    case IDNO:
    case IDC_REPLACE_YES_ALL:
    case IDC_REPLACE_NO_ALL:
        if (HIWORD(wParam) == BN_CLICKED) {
            EndDialog(LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- rename question

CFileReNameDlg::CFileReNameDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

int CFileReNameDlg::SetFileName(LPWSTR lpszBuffer)
{
    if (!lpszBuffer)
        return 0;
    // The buffer must have room for kBufferChars characters, since OnManual copies into it with
    // that size.
    m_pszBuffer = lpszBuffer;
    return 1;
}

BOOL CFileReNameDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (m_pszBuffer) {
        SetDlgItemText(IDC_RENAME_OLD_NAME, m_pszBuffer);
        // The new name starts out as the old one for editing. The limit set below is 259
        // characters, which leaves room for the terminator.
        SetDlgItemText(IDC_RENAME_NEW_NAME, m_pszBuffer);
    }
    ::SendDlgItemMessageW(m_hWnd, IDC_RENAME_NEW_NAME, EM_LIMITTEXT, kBufferChars - 1, 0);
    return TRUE;
}

// The manual choice has its own handler because it can be refused; the other three close at once
// and leave the buffer unchanged.
BOOL CFileReNameDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDC_RENAME_MANUAL:
            OnManual();
            return TRUE;
        case IDC_RENAME_AUTO:
        case IDC_RENAME_AUTO_ALL:
        case IDC_RENAME_SKIP:
            EndDialog(LOWORD(wParam));
            return TRUE;
        default:
            break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CFileReNameDlg::OnManual()
{
    wchar_t text[kBufferChars] = {};
    ::GetDlgItemTextW(m_hWnd, IDC_RENAME_NEW_NAME, text, kBufferChars);
    const wchar_t* slash = wcsrchr(text, L'\\');
    // Only the part after the last backslash is held to kMaxNameChars: "\Music\a.mp3" counts as 5
    // characters.
    const wchar_t* name = slash ? slash + 1 : text;
    // A refused name leaves the question open without a word, and the buffer as it was.
    if (text[0] == 0 || wcslen(name) > kMaxNameChars)
        return;
    if (m_pszBuffer)
        wcscpy_s(m_pszBuffer, kBufferChars, text);
    // Comes after the copy, so a caller that sees this id finds the new name in its buffer.
    EndDialog(IDC_RENAME_MANUAL);
}

// ---------------------------------------------------------------- prohibited name

CFileNameProHibitDlg::CFileNameProHibitDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

int CFileNameProHibitDlg::SetFileName(LPCWSTR lpszName)
{
    if (!lpszName)
        return 0;
    m_pszName = lpszName;
    return 1;
}

BOOL CFileNameProHibitDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (m_pszName)
        SetDlgItemText(IDC_FILE_NAME, m_pszName);
    return TRUE;
}

// ---------------------------------------------------------------- path length

CFilePathErrorDlg::CFilePathErrorDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

int CFilePathErrorDlg::SetFileName(LPCWSTR lpszName)
{
    if (!lpszName)
        return 0;
    m_pszName = lpszName;
    return 1;
}

// A null pointer is stored as an empty text, so it too keeps the template's wording.
void CFilePathErrorDlg::SetTexts(LPCWSTR lpszCaption, LPCWSTR lpszMessage)
{
    m_strCaption = lpszCaption ? lpszCaption : L"";
    m_strMessage = lpszMessage ? lpszMessage : L"";
}

BOOL CFilePathErrorDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (m_pszName)
        SetDlgItemText(IDC_FILE_NAME, m_pszName);
    if (!m_strCaption.IsEmpty())
        SetWindowText(m_strCaption);
    if (!m_strMessage.IsEmpty())
        SetDlgItemText(IDC_PATH_ERROR_MESSAGE, m_strMessage);
    return TRUE;
}
