// What a second start hands over by DDE, and who runs it.
#pragma once
#include "afxwin.h"
#include "shell/dde_link.h"

// Runs the command text a second start handed over; FALSE when it cannot be run now.
class CDdeCommandSink {
public:
    virtual ~CDdeCommandSink() = default;
    virtual BOOL RunCommand(const CString& strCommand) = 0;
};

// Where handed-over commands go instead of the main window's own ProcessCommand; the start-up
// frame, which has none, refuses every command while no sink is set.
void SetDdeCommandSink(CDdeCommandSink* pSink);
CDdeCommandSink* GetDdeCommandSink();

// The text of UWM_DDE_COMMAND. Any process can send the message, so only the copy the frame's own
// server is handing over right now is read, and no further than its size; FALSE for anything else.
BOOL ReadHandedOverCommand(const CDdeLinkServer& server, WPARAM wParam, LPARAM lParam, CString* pText);
