/*
 * Builds the text of an error message and shows it from the constructor, so creating a temporary
 * CErrorObject is the whole report. One constructor reports a Windows error through GeneralText;
 * the other reports a failed command through CommandText, with an advice line that AdviceFor picks
 * from the error code. Both end in Show, which finds an owner window for the message box.
 */
#include "shell/error_object.h"

#include "resource.h"

namespace {

CString LoadText(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// " SSLLLL-CC-" after "Error Code:"; the value that ends the line is added by the caller.
CString CodePrefix(int sourceFile, int line, DWORD category)
{
    CString s;
    s.Format(L" %02X%04X-%02X-", sourceFile, line, (unsigned)(category & 0xFF));
    return s;
}

bool IsWindowHandle(HWND h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

CErrorObject::CErrorObject() = default;

CErrorObject::CErrorObject(int sourceFile, int line, DWORD category, CString message, DWORD lastError, HWND owner)
    : m_nSourceFile(sourceFile), m_nLine(line), m_dwCategory(category), m_dwLastError(lastError),
      m_strMessage(message), m_hOwner(owner)
{
    // The prompt id goes along only with the stock text; a caller's own message has no string id
    // here and passes 0.
    Show(GeneralText(sourceFile, line, category, message, lastError), message.IsEmpty() ? IDS_ERR_UNEXPECTED : 0);
}

CErrorObject::CErrorObject(int sourceFile, int line, DWORD category, DWORD lastError, DWORD commandError,
                           CString message, HWND owner)
    : m_nSourceFile(sourceFile), m_nLine(line), m_dwCategory(category), m_dwLastError(lastError),
      m_dwCommandError(commandError), m_hOwner(owner), m_strCommandMessage(message)
{
    // The advice id is used twice: CommandText puts its words into the message, and Show passes
    // the same id on as the prompt.
    Show(CommandText(sourceFile, line, category, commandError, message), AdviceFor(commandError));
}

CErrorObject::~CErrorObject() = default;

CString CErrorObject::GeneralText(int sourceFile, int line, DWORD category, const CString& message, DWORD lastError)
{
    CString text = message.IsEmpty() ? LoadText(IDS_ERR_UNEXPECTED) : message;
    text += LoadText(IDS_ERROR_CODE);
    text += CodePrefix(sourceFile, line, category);
    CString tail;
    tail.Format(L"%08X\n", (unsigned)lastError);
    return text + tail;
}

CString CErrorObject::CommandText(int sourceFile, int line, DWORD category, DWORD commandError,
                                  const CString& message)
{
    CString text = message + L"\n" + LoadText(AdviceFor(commandError)) + L"\n";
    text += LoadText(IDS_ERROR_CODE);
    text += CodePrefix(sourceFile, line, category);
    CString tail;
    tail.Format(L"%08X\n", (unsigned)commandError);
    return text + tail;
}

UINT CErrorObject::AdviceFor(DWORD commandError)
{
    // Only the low 16 bits count, and within the range their high byte picks the advice. For
    // example 0x023A02 leaves 0x3A02, which passes the range test and selects case 0x3A, no disc.
    DWORD ascq = commandError & 0xFFFF;
    if (ascq < 0x0300 || ascq > 0x73FF) return IDS_ADVICE_GENERIC;
    switch ((commandError >> 8) & 0xFF) {
    case 0x03:
    case 0x09:
    case 0x0C:
        return IDS_ADVICE_RECORDING;
    case 0x04:
        return IDS_ADVICE_NOT_READY;
    case 0x11:
        return IDS_ADVICE_READING;
    case 0x29:
        return IDS_ADVICE_RESET;
    case 0x30:
        return IDS_ADVICE_INCOMPATIBLE;
    case 0x31:
        return IDS_ADVICE_FORMATTING;
    case 0x3A:
        return IDS_ADVICE_NO_DISC;
    case 0x73:
        return IDS_ADVICE_POWER_CALIBRATION;
    default:
        return IDS_ADVICE_GENERIC;
    }
}

void CErrorObject::Show(const CString& text, UINT nIDPrompt) const
{
    const UINT type = MB_ICONWARNING | MB_OK;
    // The text goes out as it is: it is never a format (paths hold "%").
    if (IsWindowHandle(m_hOwner)) {
        OrvMessageBox(m_hOwner, text, nullptr, type, nIDPrompt);
        return;
    }
    // Without a usable owner, the main window of the current thread is tried, and after it no
    // owner at all, so the message appears even before a main window exists.
    CWinThread* thread = AfxGetThread();
    CWnd* mainWnd = thread ? thread->m_pMainWnd : nullptr;
    if (mainWnd && IsWindowHandle(mainWnd->GetSafeHwnd())) {
        OrvMessageBox(mainWnd->m_hWnd, text, AfxGetAppTitle(), type, nIDPrompt);
        return;
    }
    OrvMessageBox(nullptr, text, nullptr, type, nIDPrompt);
}

// Drops all its arguments: creating a trace object shows and records nothing.
CTraceObject::CTraceObject(int, const char*, const char*, int, DWORD, CString, DWORD) {}

CTraceObject::~CTraceObject() = default;
