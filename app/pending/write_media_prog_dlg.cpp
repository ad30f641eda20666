// Refuses: no job is started through it.
#include "jobs/write_media_prog_dlg.h"

CWriteMediaProgDlg::CWriteMediaProgDlg() : m_bErrorReported(FALSE) {}
CWriteMediaProgDlg::~CWriteMediaProgDlg() = default;
int CWriteMediaProgDlg::RunProgress(HPROGRESS, DWORD, int, BOOL) { return 0; }
int CWriteMediaProgDlg::WriteData(HDRIVE hDrive, HDATADISK, int, DWORD, int, int, const _MEDIAINFORMATION*)
{
    // The handle passed in is the dialog's to close.
    if (hDrive && hDrive != INVALID_HANDLE_VALUE) DRV_CloseDrive(hDrive);
    return -1;
}
