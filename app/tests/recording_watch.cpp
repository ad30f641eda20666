/*
 * Samples the recording dialog from a 50 ms thread timer. The timer callback carries no object, so
 * Start puts the watch in g_watch and Tick passes each beat to its Look; a second Start takes the
 * beats over. Look records first, then cancels if asked, then announces the new disc.
 */
#include "recording_watch.h"

#include <commctrl.h>
#include <dbt.h>

#include "controller_rig.h"
#include "resource.h"
#include "uidriver/uidriver.h"

namespace {
RecordingWatch* g_watch = nullptr;
}

void RecordingWatch::Start()
{
    g_watch = this;
    timer_ = ::SetTimer(nullptr, 0, 50, &RecordingWatch::Tick);
}

void RecordingWatch::Stop()
{
    if (timer_)
        ::KillTimer(nullptr, timer_);
    timer_ = 0;
    // A watch started later keeps its place when an older one stops.
    if (g_watch == this)
        g_watch = nullptr;
}

void RecordingWatch::CancelWhenShown(std::function<void()> after)
{
    cancelPending_ = true;
    afterCancel_ = std::move(after);
}

void CALLBACK RecordingWatch::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_watch)
        g_watch->Look();
}

void RecordingWatch::Look()
{
    HWND dialog = uidriver::TryFindDialog(IDD_WRITE_MEDIA_PROGRESS);
    if (!dialog)
        return;
    // A new window handle counts as a new dialog: its title is noted once and its arrival
    // announced afresh.
    if (dialog != seen_) {
        seen_ = dialog;
        announced_ = false;
        titles.push_back(uidriver::GetText(dialog));
    }
    HWND total = ::GetDlgItem(dialog, IDC_WRITE_TOTAL_PROGRESS);
    totalPositions.push_back(static_cast<int>(::SendMessageW(total, PBM_GETPOS, 0, 0)));
    totalRanges.push_back(static_cast<int>(::SendMessageW(total, PBM_GETRANGE, FALSE, 0)));
    if (cancelPending_) {
        // Cleared before the send, so a beat during the cancel's handling cannot press Cancel
        // twice.
        cancelPending_ = false;
        uidriver::ScriptMessageBox(IDS_MSG_15218, IDYES);
        // Sent, not posted: the cancel request is made before the held command goes on.
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        if (afterCancel_)
            afterCancel_();
    }
    if (announceArrival && !announced_) {
        announced_ = true;
        for (char letter : kCdLetters) {
            SendVolumeArrival(dialog, letter, DBTF_MEDIA, DBT_DEVTYP_VOLUME);
        }
    }
}
