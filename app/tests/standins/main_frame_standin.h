// Test-only stand-in of the main-frame controller and a main window that carries it: records
// what the controls ask of the controller and lets a test answer the mode commands.
#pragma once
#include "afxwin.h"
#include "frame/main_frame_ctrl.h"

#include <functional>
#include <string>
#include <vector>

struct MainFrameCtrlRecord {
    std::vector<UINT> modeCommands;
    int recordCommands = 0;  // Start recording (10027); the write sequence runs with the frame's mode
    // Runs the frame's mode command 10004-10008 (the test decides what the frame keeps).
    std::function<void(UINT)> onModeCommand;
};

// The record of every stand-in controller; cleared by the test.
MainFrameCtrlRecord& StandInCtrl();

// A hidden top-level frame that is also the controller; made the thread's main window while
// the object lives (a CWinThread is made for the thread when it has none).
class CStandInMainFrame : public CFrameWnd, public CMainFrameCtrl {
public:
    CStandInMainFrame();
    ~CStandInMainFrame() override;

protected:
    void PostNcDestroy() override {}  // a test's object, not the heap's
    // The outside events reach the controller as the program's frame routes them.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnModeCommand(UINT nID);
    afx_msg void OnRecordToDisc();
    DECLARE_MESSAGE_MAP()

private:
    CWinThread* m_pOwnThread = nullptr;
    CWnd* m_pOldMain = nullptr;
};
