#include "recording_watch.h"

#include <commctrl.h>
#include <dbt.h>

#include "controller_rig.h"
#include "resource.h"
#include "uidriver/uidriver.h"

namespace {
RecordingWatch* g_watch = nullptr;
DialogScript* g_script = nullptr;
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
    if (dialog != seen_) {
        seen_ = dialog;
        announced_ = false;
        titles.push_back(uidriver::GetText(dialog));
    }
    HWND total = ::GetDlgItem(dialog, IDC_WRITE_TOTAL_PROGRESS);
    totalPositions.push_back(static_cast<int>(::SendMessageW(total, PBM_GETPOS, 0, 0)));
    totalRanges.push_back(static_cast<int>(::SendMessageW(total, PBM_GETRANGE, FALSE, 0)));
    if (cancelPending_) {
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
            DEV_BROADCAST_VOLUME volume = {};
            volume.dbcv_size = sizeof(volume);
            volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
            volume.dbcv_unitmask = 1u << (letter - 'A');
            volume.dbcv_flags = DBTF_MEDIA;
            ::SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
        }
    }
}

DialogScript::DialogScript(std::function<void(HWND)> script) : script_(std::move(script))
{
    g_script = this;
    timer_ = ::SetTimer(nullptr, 0, 20, &DialogScript::Tick);
}

DialogScript::~DialogScript()
{
    if (timer_)
        ::KillTimer(nullptr, timer_);
    if (g_script == this)
        g_script = nullptr;
}

void CALLBACK DialogScript::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    DialogScript* self = g_script;
    if (!self || self->ran)
        return;
    HWND dialog = uidriver::TryFindDialog(IDD_WRITE_MEDIA_PROGRESS);
    if (!dialog)
        return;
    self->ran = true;
    ::KillTimer(nullptr, self->timer_);
    self->timer_ = 0;
    self->script_(dialog);
}

void TakeSentMessages(DWORD ms)
{
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_SENDMESSAGE);
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}
