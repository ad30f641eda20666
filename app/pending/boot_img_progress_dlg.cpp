// Refuses: no job is started through it.
#include "jobs/boot_img_progress_dlg.h"

CBootImgProgressDlg::CBootImgProgressDlg() = default;
CBootImgProgressDlg::~CBootImgProgressDlg() = default;
int CBootImgProgressDlg::RunProgress(HPROGRESS) { return -1; }
