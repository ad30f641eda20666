// Common dialogs: file open/save, the folder browser and the free-space query. Each goes through a
// seam (orvfw_seams.h) so that tests can answer them without a window.
#pragma once
#include "afxwin.h"

#include <commdlg.h>
#include <shlobj.h>

#include <vector>

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    // lpszFilter uses '|' between fields and ends with "||", as the callers write it.
    explicit CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
                         CWnd* pParentWnd = nullptr);
    INT_PTR DoModal() override;

    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;
    CString GetFolderPath() const;
    // Multiple selection (OFN_ALLOWMULTISELECT): iterates the chosen paths.
    POSITION GetStartPosition() const { return m_paths.empty() ? nullptr : (POSITION)(INT_PTR)1; }
    CString GetNextPathName(POSITION& pos) const;

    OPENFILENAMEW m_ofn{};
    BOOL m_bOpenFileDialog;

protected:
    CString m_strFilter;
    CString m_strDefExt;
    std::vector<wchar_t> m_fileBuffer;
    std::vector<CString> m_paths;
};

// Folder browser (BIF_* flags). IDOK with the folder's file-system path (empty for a folder
// outside the file system), IDCANCEL when the user cancelled.
int OrvBrowseForFolder(HWND hOwner, UINT ulFlags, LPCWSTR lpszTitle, LPCWSTR lpszInitialFolder, CString& strPath);

// GetDiskFreeSpaceExW through the seam.
BOOL OrvGetDiskFreeSpaceEx(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                           PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
