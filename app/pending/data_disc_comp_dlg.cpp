// Refuses: no job is started through it.
#include "jobs/data_disc_comp_dlg.h"

CDataDiscCompDlg::CDataDiscCompDlg() : m_dwResult(0) {}
CDataDiscCompDlg::~CDataDiscCompDlg() = default;
int CDataDiscCompDlg::SetCompare(int, HDATADISK, int) { return 0; }
