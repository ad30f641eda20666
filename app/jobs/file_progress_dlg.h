// The file-progress dialog: it answers the engine's file workers (adding files, importing a
// session, loading a project) and asks the user where needed.
#pragma once
#include "afxwin.h"

#include "afxcoll.h"
#include "orvantix.h"
#include "resource.h"

class CFileProgressDlg : public CDialog {
public:
    enum { IDD = IDD_FILE_PROGRESS };
    CFileProgressDlg();
    ~CFileProgressDlg() override;

    // Each returns 0 when the work ended well, -1 when it failed or was cancelled (the dialog
    // reports the failure itself) or an argument was null or all-ones.
    // pItems: source path on the computer -> path on the disc; it stays the caller's.
    int AddItems(HDATADISK hDisc, CMapStringToString* pItems);
    int ReadFileSystem(HDATADISK hDisc, HDRIVE hDrive, HFILEPROGRESS hFileProgress);
    int LoadProject(HDATADISK hDisc, LPCWSTR lpszProjectPath, HFILEPROGRESS hFileProgress);
};
