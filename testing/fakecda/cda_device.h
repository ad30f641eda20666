// One open CD-audio device: time format, position, a play running on a clock of its own, and
// the one notification that may be pending.
#pragma once

#include "drive_link.h"

#include <windows.h>
#include <mmsystem.h>

namespace fakecda {

class CdaDevice {
public:
    explicit CdaDevice(MCIDEVICEID id);
    ~CdaDevice();
    CdaDevice(const CdaDevice&) = delete;
    CdaDevice& operator=(const CdaDevice&) = delete;

    DWORD Open(DWORD flags, const MCI_OPEN_PARMSW* parms);
    DWORD Close(DWORD flags, const MCI_GENERIC_PARMS* parms);
    DWORD Set(DWORD flags, const MCI_SET_PARMS* parms);
    DWORD Status(DWORD flags, MCI_STATUS_PARMS* parms);
    DWORD Play(DWORD flags, const MCI_PLAY_PARMS* parms);
    DWORD Stop(DWORD flags, const MCI_GENERIC_PARMS* parms);
    DWORD Seek(DWORD flags, const MCI_SEEK_PARMS* parms);
    DWORD GetDevCaps(DWORD flags, MCI_GETDEVCAPS_PARMS* parms);

private:
    static DWORD WINAPI PlayThread(void* self);
    void RunPlay();
    // Ends a running play where it stands; a pending notification gets `status` (0: none sent).
    void EndPlay(UINT status);
    // The command's own notification, after a pending one was superseded.
    void NotifyDone(DWORD flags, DWORD_PTR callback);
    void Post(HWND window, UINT status);
    DWORD PositionNow();  // call with the lock held
    DWORD ToFrame(const Toc& toc, DWORD value, DWORD* frame) const;
    DWORD FromFrame(const Toc& toc, DWORD frame, DWORD format, DWORD* value) const;
    DWORD LengthValue(DWORD frames, DWORD* value) const;

    const MCIDEVICEID id_;
    char letter_ = 0;
    DWORD format_ = MCI_FORMAT_MSF;
    CRITICAL_SECTION lock_;
    DWORD position_ = 0;  // frames; 0 until the first TOC puts it on the first track
    bool playing_ = false;
    DWORD playFrom_ = 0, playTo_ = 0;
    DWORD playStarted_ = 0;  // GetTickCount at the start
    HWND pending_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE stop_ = nullptr;
};

}  // namespace fakecda
