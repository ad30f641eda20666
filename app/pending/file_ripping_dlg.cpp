// Refuses: no job is started through it.
#include "jobs/file_ripping_dlg.h"

CFileRippingDlg::CFileRippingDlg() = default;
CFileRippingDlg::~CFileRippingDlg() = default;
int CFileRippingDlg::RipTrack(int, int, LPCWSTR) { return -1; }
