// The questions put while files are added to a data disc: a name that already exists, a name
// the disc cannot take, a source whose attributes cannot be read and a disc path that would be
// too long (or, with other texts, a source that cannot be read). None touches the engine; each
// ends with the id of the button that closed it.
#pragma once
#include "afxwin.h"

#include "resource.h"

class CFileDuplicationDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_DUPLICATION };
    explicit CFileDuplicationDlg(CWnd* pParent = nullptr);

    CString m_strFilePath;  // the clashing item's path on the disc

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

class CFileReNameDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_RENAME };
    // Room of the caller's buffer in characters, the terminator included.
    enum { kBufferChars = 260, kMaxNameChars = 108 };
    explicit CFileReNameDlg(CWnd* pParent = nullptr);

    // Keeps the buffer (which receives an accepted manual name); 0 for a null pointer.
    int SetFileName(LPWSTR lpszBuffer);

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnManual();

    LPWSTR m_pszBuffer = nullptr;
};

class CFileNameProHibitDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_NAME_PROHIBIT };
    explicit CFileNameProHibitDlg(CWnd* pParent = nullptr);

    // Keeps the pointer (the text must outlive the showing); 0 for a null pointer.
    int SetFileName(LPCWSTR lpszName);

protected:
    BOOL OnInitDialog() override;

    LPCWSTR m_pszName = nullptr;
};

class CFilePathErrorDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_PATH_ERROR };
    explicit CFilePathErrorDlg(CWnd* pParent = nullptr);

    int SetFileName(LPCWSTR lpszName);
    // Replaces the caption and the message; an empty text keeps the template's.
    void SetTexts(LPCWSTR lpszCaption, LPCWSTR lpszMessage);

protected:
    BOOL OnInitDialog() override;

    LPCWSTR m_pszName = nullptr;
    CString m_strCaption;
    CString m_strMessage;
};
