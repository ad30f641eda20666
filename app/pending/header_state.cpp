// The guide pictures are not chosen yet.
#include "frame/main_frame_ctrl.h"

int CMainFrameCtrl::UpdateHeaderState(int) { return 0; }
