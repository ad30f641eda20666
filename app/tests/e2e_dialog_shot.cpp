/*
 * Polls for each shot's dialog with a 20 ms thread timer that the modal loop dispatches. The map
 * from timer id to shot lets several wait together. A shot leaves it when its picture is due or it
 * is destroyed, so no tick reaches a dead object.
 */
#include "e2e_dialog_shot.h"

#include "uidriver/uidriver.h"

#include <gtest/gtest.h>

#include <map>

namespace {
// The waiting shots by their timer (a thread timer's callback gets no object of its own).
std::map<UINT_PTR, DialogShot*>& Waiting()
{
    static std::map<UINT_PTR, DialogShot*> waiting;
    return waiting;
}
}  // namespace

DialogShot::DialogShot(UINT templateId, std::string state, std::function<bool(HWND)> ready)
    : templateId_(templateId), state_(std::move(state)), ready_(std::move(ready))
{
    timer_ = ::SetTimer(nullptr, 0, 20, &DialogShot::Tick);
    EXPECT_NE(0u, timer_);
    if (timer_) Waiting()[timer_] = this;
}

DialogShot::~DialogShot()
{
    if (!timer_) return;
    ::KillTimer(nullptr, timer_);
    Waiting().erase(timer_);
}

void CALLBACK DialogShot::Tick(HWND, UINT, UINT_PTR id, DWORD)
{
    auto it = Waiting().find(id);
    if (it == Waiting().end()) return;
    DialogShot* self = it->second;
    HWND dialog = uidriver::TryFindDialog(self->templateId_);
    // The timer keeps running here, so the next tick tries again.
    if (!dialog || (self->ready_ && !self->ready_(dialog))) return;
    ::KillTimer(nullptr, self->timer_);
    // Unregistered before the picture, so a tick arriving meanwhile finds no entry. The zeroed
    // timer_ then makes the destructor return early.
    Waiting().erase(it);
    self->timer_ = 0;
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    self->taken = uidriver::SaveDialogPng(dialog, self->templateId_, self->state_);
    EXPECT_TRUE(self->taken) << "dialog" << self->templateId_ << "_" << self->state_;
}
