/*
 * Polls with a 20 ms thread timer, which the modal dialog's own message loop dispatches, until the
 * wanted dialog shows, then hands it to the script once. The timer callback gets no object, so
 * only the DialogScript made last is served.
 */
#include "dialog_script.h"

#include <dbt.h>

#include "uidriver/uidriver.h"

namespace {
DialogScript* g_script = nullptr;
}

DialogScript::DialogScript(std::function<void(HWND)> script, UINT templateId)
    : script_(std::move(script)), templateId_(templateId)
{
    g_script = this;
    timer_ = ::SetTimer(nullptr, 0, 20, &DialogScript::Tick);
}

DialogScript::~DialogScript()
{
    if (timer_)
        ::KillTimer(nullptr, timer_);
    // A later DialogScript may hold the slot by now, and its pointer must stay.
    if (g_script == this)
        g_script = nullptr;
}

void CALLBACK DialogScript::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    DialogScript* self = g_script;
    if (!self || self->ran)
        return;
    HWND dialog = uidriver::TryFindDialog(self->templateId_);
    if (!dialog)
        return;
    // Set before the script runs, so that a tick dispatched while it pumps messages returns above.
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

void SendVolumeArrival(HWND window, char letter, DWORD flags, DWORD deviceType)
{
    DEV_BROADCAST_VOLUME volume = {};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = deviceType;
    // Bit 0 stands for A: 'U' gives 1 << 20. The letter must be upper case.
    volume.dbcv_unitmask = 1u << (letter - 'A');
    volume.dbcv_flags = static_cast<WORD>(flags);
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
}
