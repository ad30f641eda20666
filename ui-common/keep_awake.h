// Keeps the machine from sleeping while a recording job's dialog is up. Shared by the main
// program's job dialogs and the DVD-RAM utility.
#pragma once
#include <windows.h>

namespace vorUi {

// Where the execution-state requests go; the default calls SetThreadExecutionState. A test puts
// a recorder in its place.
class ExecutionStateSink {
public:
    virtual ~ExecutionStateSink() = default;
    // Same contract as SetThreadExecutionState: the previous state, 0 on failure.
    virtual DWORD SetState(DWORD flags) = 0;
};

// Replaces the sink; null restores the system one. Returns the previous sink (null: the system's).
ExecutionStateSink* SetExecutionStateSink(ExecutionStateSink* sink);

// Asks for the system (and away mode) to stay on. Systems that refuse away mode, as XP does,
// are asked once more without it. Returns the accepted request's result, 0 when both failed.
DWORD KeepSystemAwake();
// Lets the system sleep again.
DWORD AllowSystemSleep();

}  // namespace vorUi
