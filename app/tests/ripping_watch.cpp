/*
 * Watches the ripping dialog from a thread timer and acts on it as a user and the system would.
 * Start sets the timer, Tick passes each beat to the one active watch, and Look notes the dialog's
 * state, then cancels or announces the disc. A cancel takes two beats: one posts it, a later one
 * answers the question. Start and Stop belong on the same thread, which must pump messages.
 */
#include "ripping_watch.h"

#include <commctrl.h>
#include <dbt.h>

#include "controller_rig.h"
#include "resource.h"
#include "uidriver/uidriver.h"

namespace {
// A timer callback carries no object pointer, so the active watch is kept here.
RipWatch* g_ripWatch = nullptr;
}

void RipWatch::Start()
{
    g_ripWatch = this;
    timer_ = ::SetTimer(nullptr, 0, 20, &RipWatch::Tick);
}

void RipWatch::Stop()
{
    if (timer_)
        ::KillTimer(nullptr, timer_);
    timer_ = 0;
    // A watch started later stays registered when an older one stops.
    if (g_ripWatch == this)
        g_ripWatch = nullptr;
}

void RipWatch::CancelWhenShown(int answer, std::function<void()> after, int atPosition)
{
    cancelPending_ = true;
    answer_ = answer;
    cancelAt_ = atPosition;
    afterCancel_ = std::move(after);
}

void CALLBACK RipWatch::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_ripWatch)
        g_ripWatch->Look();
}

void RipWatch::Look()
{
    // While an answer is due, nothing else is noted.
    if (answerPending_) {
        HWND question = uidriver::TryFindDialog(IDD_COMMON_CANCEL);
        if (!question)
            return;
        // Cleared before the answer is sent, because SendMessage may let another beat in.
        answerPending_ = false;
        ++questions;
        if (beforeAnswer)
            beforeAnswer();
        ::SendMessageW(question, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED), 0);
        if (afterCancel_)
            afterCancel_();
        return;
    }
    HWND dialog = uidriver::TryFindDialog(IDD_FILE_RIPPING);
    if (!dialog || !::IsWindowVisible(dialog))
        return;
    // A new window handle means a new dialog, so the arrival is due again.
    if (dialog != seen_) {
        seen_ = dialog;
        announced_ = false;
        ++shown;
        sources.push_back(uidriver::GetText(::GetDlgItem(dialog, IDC_RIP_SOURCE)));
    }
    HWND bar = ::GetDlgItem(dialog, IDC_RIP_PROGRESS);
    const int position = static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
    positions.push_back(position);
    ranges.push_back(static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0)));
    if (onLook)
        onLook(dialog);
    if (cancelPending_ && position >= cancelAt_) {
        cancelPending_ = false;
        answerPending_ = true;
        // Posted: the question runs its own loop, in which this watch answers it.
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    // Marked first, so a beat during the sending cannot announce twice.
    if (announceArrival && !announced_) {
        announced_ = true;
        if (arrivalLetter)
            SendVolumeArrival(dialog, arrivalLetter, DBTF_MEDIA, DBT_DEVTYP_VOLUME);
        else
            for (char letter : kCdLetters)
                SendVolumeArrival(dialog, letter, DBTF_MEDIA, DBT_DEVTYP_VOLUME);
    }
}
