#include "keep_awake.h"

#include <atomic>

namespace vorUi {

namespace {

std::atomic<ExecutionStateSink*> g_sink{nullptr};

DWORD SetState(DWORD flags)
{
    ExecutionStateSink* sink = g_sink.load();
    return sink ? sink->SetState(flags) : static_cast<DWORD>(::SetThreadExecutionState(flags));
}

}  // namespace

ExecutionStateSink* SetExecutionStateSink(ExecutionStateSink* sink) { return g_sink.exchange(sink); }

DWORD KeepSystemAwake()
{
    DWORD previous = SetState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED);
    // XP does not know away mode and rejects the whole request; without the retry nothing
    // would keep the machine awake during the burn.
    if (previous == 0)
        previous = SetState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    return previous;
}

DWORD AllowSystemSleep() { return SetState(ES_CONTINUOUS); }

}  // namespace vorUi
