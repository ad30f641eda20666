/*
 * Keeps the one script that the dialogs share: a test resets and fills it, the dialogs read their
 * cues from it and append log lines. Their polling loops call PumpFor, which handles queued
 * messages first and then lets clock time pass.
 */
#include "standins/job_script.h"

#include <cstdarg>
#include <cstdio>

#include "devio/clock.h"

JobScript& JobScript::Current()
{
    static JobScript script;
    return script;
}

// Assigns in place, so references taken from Current() earlier stay valid and see the defaults.
void JobScript::Reset() { Current() = JobScript(); }

void JobScript::Log(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters plus the terminator.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log.emplace_back(line);
}

std::vector<std::string> JobScript::Lines(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

int JobScript::NextAnswer(int fallback)
{
    if (answers.empty())
        return fallback;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

void PumpFor(DWORD ms)
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to take: the loop that owns the thread sees it again.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    devio::Sleep(ms);
}
