// An output pin with its own thread that fills buffers and pushes them downstream.
#pragma once

#include "jobs/dshow/ds_pin.h"

namespace dshow {

class CPushPin : public CBaseOutputPin {
public:
    CPushPin(CBaseFilter* filter, const wchar_t* name);
    ~CPushPin() override;

    // Fills one buffer: S_OK delivers it, S_FALSE ends the stream, a failure aborts it.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // Runs on the push thread before the first buffer of each run from the stopped state.
    virtual void OnThreadStart() {}

    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    bool StopRequested() const { return m_stop != 0; }
    // Set while the pin is going inactive: a FillBuffer that waits must also wait on this.
    HANDLE StopEvent() const { return m_stopEvent; }

private:
    static unsigned __stdcall ThreadMain(void* self);
    void Push();

    HANDLE m_thread = nullptr;
    HANDLE m_stopEvent;
    volatile LONG m_stop = 0;
};

}  // namespace dshow
