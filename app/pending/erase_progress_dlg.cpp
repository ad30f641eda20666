// Refuses: no job is started through it.
#include "jobs/erase_progress_dlg.h"

CEraseProgressDlg::CEraseProgressDlg() : m_hProgress(nullptr), m_nEraseMode(0), m_hDrive(nullptr), m_bErrorReported(FALSE) {}
CEraseProgressDlg::~CEraseProgressDlg() = default;
int CEraseProgressDlg::RunErase(HPROGRESS, HDRIVE, int) { return -1; }
