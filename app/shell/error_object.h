// Error reports: built on the stack at a failure, a report shows a warning box whose last line
// "Error Code: SSLLLL-CC-EEEEEEEE" names the module, the place, the category and the error.
#pragma once
#include "afxwin.h"
#include "shell/error_sources.h"

// Categories of a report when it carries no engine result code.
#define ERRCAT_API 0xF0         // a Windows call failed or an argument was missing
#define ERRCAT_BAD_HANDLE 0xF1  // a window or handle was invalid

class CErrorObject {
public:
    CErrorObject();
    // General report: shows the box before it returns.
    CErrorObject(int sourceFile, int line, DWORD category, CString message, DWORD lastError, HWND owner);
    // Failed drive command: the advice follows from the packed command error
    // (opcode << 24 | sense key << 16 | ASC << 8 | ASCQ).
    CErrorObject(int sourceFile, int line, DWORD category, DWORD lastError, DWORD commandError, CString message,
                 HWND owner);
    virtual ~CErrorObject();

    // The texts the boxes show (also used by the constructors).
    static CString GeneralText(int sourceFile, int line, DWORD category, const CString& message, DWORD lastError);
    static CString CommandText(int sourceFile, int line, DWORD category, DWORD commandError, const CString& message);
    // String id of the advice for a packed drive command error.
    static UINT AdviceFor(DWORD commandError);

protected:
    void Show(const CString& text, UINT nIDPrompt) const;

    int m_nSourceFile = 0;
    int m_nLine = 0;
    DWORD m_dwCategory = 0;
    DWORD m_dwLastError = 0;
    DWORD m_dwCommandError = 0;
    CString m_strMessage;
    HWND m_hOwner = nullptr;
    CString m_strCommandMessage;
};

// A trace record of the preview code: keeps nothing and shows nothing.
class CTraceObject : public CErrorObject {
public:
    CTraceObject(int sourceFile, const char* sourceName, const char* function, int line, DWORD value, CString text,
                 DWORD lastError);
    ~CTraceObject() override;

private:
    CString m_strSourceFile;
    CString m_strFunction;
    CString m_strText;
};
