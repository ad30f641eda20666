/*
 * Runs a program as its debugger and collects its debug strings and exit code. RunUnderDebugger
 * starts the process, then answers its debug events until it exits or the time runs out.
 * ReadDebugString copies each message out of the other process while that process is halted at the
 * event, and AllOutput joins the messages in order of arrival.
 */
#include "debug_run.h"

std::wstring DebugRun::AllOutput() const {
    std::wstring all;
    for (const auto& line : output)
        all += line;
    return all;
}

namespace {

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    std::wstring text;
    if (info.nDebugStringLength == 0)
        return text;
    if (info.fUnicode) {
        std::vector<WCHAR> buffer(info.nDebugStringLength);
        SIZE_T done = 0;
        if (ReadProcessMemory(process, info.lpDebugStringData, buffer.data(),
                              buffer.size() * sizeof(WCHAR), &done))
            text.assign(buffer.data(), done / sizeof(WCHAR));
    } else {
        std::vector<char> buffer(info.nDebugStringLength);
        SIZE_T done = 0;
        if (ReadProcessMemory(process, info.lpDebugStringData, buffer.data(), buffer.size(), &done))
            for (SIZE_T i = 0; i < done; ++i)
                text += static_cast<WCHAR>(static_cast<unsigned char>(buffer[i]));
    }
    // The reported length can include the terminating null, which would otherwise end up inside
    // the text that AllOutput joins.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

}  // namespace

DebugRun RunUnderDebugger(const std::wstring& program, const std::wstring& commandLine,
                          const std::wstring& folder, DWORD timeoutMs) {
    DebugRun run;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write to its command line, so it gets a private copy.
    std::wstring line = commandLine;
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return run;
    run.started = true;
    // This value remains if the process never reports its exit.
    run.exitCode = STILL_ACTIVE;
    DWORD start = GetTickCount();
    bool done = false;
    while (!done) {
        DEBUG_EVENT event = {};
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. Each wait gets only the time left, so many events cannot stretch the limit.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs || !WaitForDebugEvent(&event, timeoutMs - elapsed))
            break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns this file handle and must close it, as with the one for each
            // loaded DLL.
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            run.output.push_back(ReadDebugString(pi.hProcess, event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // Windows raises a breakpoint when a debugged process starts, so breakpoints are
            // swallowed. Other exceptions go back to the program's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            done = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    if (!done)
        TerminateProcess(pi.hProcess, 255);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}
