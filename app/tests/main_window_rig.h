// Ground for tests of the real main window: the frame made as the document template makes it,
// as the thread's main window, with the message-box seam cleared around each test.
#pragma once
#include "frame_rig.h"

#include "frame/main_frame.h"
#include "orvfw_seams.h"
#include "uidriver/uidriver.h"

template <class Frame>
class MainWindowRig : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        orvfw::MessageBoxSeam::Clear();
        oldMain_ = AfxGetThread()->m_pMainWnd;
    }
    void TearDown() override
    {
        CloseWindow();
        orvfw::MessageBoxSeam::Clear();
        FrameTest::TearDown();
    }

    // The main window of the document, with a client area of width x height.
    Frame& MakeMainWindow(int width = 1000, int height = 700)
    {
        if (!doc_) MakeDoc();
        CCreateContext context;
        context.m_pCurrentDoc = doc_;
        context.m_pNewDocTemplate = tmpl_;
        win_ = new Frame;
        AfxGetThread()->m_pMainWnd = win_;
        EXPECT_TRUE(win_->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW, nullptr, &context));
        SetClientSize(width, height);
        uidriver::Pump(0);
        return *win_;
    }
    // The start-up command taken off: its mode command would start the test's own mode afresh.
    Frame& DropStartupCommand()
    {
        win_->KillTimer(IDT_STARTUP_COMMAND);
        win_->m_nStartupTimer = 0;
        win_->m_nStartupStage = 2;
        return *win_;
    }
    // Shown and painted, without the start-up command.
    Frame& ShowWithoutStartupCommand(int nCmdShow = SW_SHOWNOACTIVATE)
    {
        win_->ShowWindow(nCmdShow);
        win_->UpdateWindow();
        return DropStartupCommand();
    }
    void SetClientSize(int width, int height)
    {
        CRect frame(0, 0, width, height);
        ::AdjustWindowRectEx(&frame, win_->GetStyle(), ::GetMenu(win_->m_hWnd) != nullptr, win_->GetExStyle());
        win_->SetWindowPos(nullptr, 0, 0, frame.Width(), frame.Height(), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
        CRect client;
        win_->GetClientRect(&client);
        ASSERT_EQ(CSize(width, height), client.Size());
    }
    // Ends the window without ending the test's message loop.
    void CloseWindow()
    {
        AfxGetThread()->m_pMainWnd = oldMain_;
        if (win_ && ::IsWindow(win_->m_hWnd)) win_->DestroyWindow();
        win_ = nullptr;
    }

    Frame* win_ = nullptr;
    CWnd* oldMain_ = nullptr;
};
