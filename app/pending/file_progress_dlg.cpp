// Refuses: no job is started through it.
#include "jobs/file_progress_dlg.h"

CFileProgressDlg::CFileProgressDlg() = default;
CFileProgressDlg::~CFileProgressDlg() = default;
// This method and the two below return -1 at once, leaving the handles, the map and the project
// path untouched.
int CFileProgressDlg::AddItems(HDATADISK, CMapStringToString*) { return -1; }
int CFileProgressDlg::ReadFileSystem(HDATADISK, HDRIVE, HFILEPROGRESS) { return -1; }
int CFileProgressDlg::LoadProject(HDATADISK, LPCWSTR, HFILEPROGRESS) { return -1; }
