// Building test graphs by hand: the platform's class ids the tests name, a small COM pointer,
// and adding and joining filters pin by pin (no intelligent connect, so a test knows exactly
// which filters stand in its graph).
#pragma once

#include <windows.h>
#include <dshow.h>

namespace audiorig {

// {D51BD5A1-7548-11CF-A520-0080C77EF58A}
extern const CLSID kWaveParser;
// {38BE3000-DBF4-11D0-860E-00A024CFEF6D}
extern const CLSID kMp3Decoder;
// {BBEEA841-0A63-4F52-A7AB-A9B3A84ED38A}
extern const CLSID kMp3Dmo;

template <class T>
struct Ptr {
    T* p = nullptr;
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { Reset(); }
    void Reset()
    {
        if (p != nullptr)
            p->Release();
        p = nullptr;
    }
    T** Out()
    {
        Reset();
        return &p;
    }
    void** OutV() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

HRESULT AddByClsid(IGraphBuilder* graph, const CLSID& clsid, const wchar_t* name, IBaseFilter** out);
// The DMO wrapper filter around the audio decoder DMO `dmo`.
HRESULT AddDmoDecoder(IGraphBuilder* graph, const CLSID& dmo, const wchar_t* name, IBaseFilter** out);
// The first unconnected pin of the direction.
HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION want, IPin** out);
// Connects up's first free output to down's first free input.
HRESULT Join(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down);
// The class of the filter feeding a filter's first input pin (GUID_NULL when none).
CLSID UpstreamClass(IBaseFilter* filter);

}  // namespace audiorig
