/*
 * Helpers for building a DirectShow graph by hand: they create filters by class id, directly or
 * inside the DMO wrapper, add them to the graph and connect them through their first free pins.
 * UpstreamClass reads back which filter feeds another. A filter or pin returned through an out
 * parameter carries a reference that the caller must release.
 */
#include "audiorig/graph_build.h"

#include <dmodshow.h>

namespace audiorig {

const CLSID kWaveParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
const CLSID kMp3Decoder = {0x38be3000, 0xdbf4, 0x11d0, {0x86, 0x0e, 0x00, 0xa0, 0x24, 0xcf, 0xef, 0x6d}};
const CLSID kMp3Dmo = {0xbbeea841, 0x0a63, 0x4f52, {0xa7, 0xab, 0xa9, 0xb3, 0xa8, 0x4e, 0xd3, 0x8a}};

namespace {

const CLSID kDmoWrapper = {0x94297043, 0xbd82, 0x4dfd, {0xb0, 0xde, 0x81, 0x77, 0x73, 0x9c, 0x6d, 0x20}};
const IID kIDMOWrapperFilter = {0x52d6f586, 0x9f0f, 0x4824, {0x8f, 0xc8, 0xe3, 0x2c, 0xa0, 0x49, 0x30, 0xc2}};
// DMOCATEGORY_AUDIO_DECODER
const GUID kAudioDecoderCategory = {0x57f2db8b, 0xe6bb, 0x4513, {0x9d, 0x43, 0xdc, 0xd2, 0xa6, 0x59, 0x31, 0x25}};

}  // namespace

HRESULT AddByClsid(IGraphBuilder* graph, const CLSID& clsid, const wchar_t* name, IBaseFilter** out)
{
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(out));
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(*out, name);
    // A filter the graph refused is released and nulled, so the caller is not left holding one
    // outside the graph.
    if (FAILED(hr)) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

HRESULT AddDmoDecoder(IGraphBuilder* graph, const CLSID& dmo, const wchar_t* name, IBaseFilter** out)
{
    Ptr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(kDmoWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutV());
    if (FAILED(hr))
        return hr;
    Ptr<IDMOWrapperFilter> wrapper;
    hr = filter->QueryInterface(kIDMOWrapperFilter, wrapper.OutV());
    // The wrapper has no decoder inside until Init names one, so this comes before the filter
    // joins the graph.
    if (SUCCEEDED(hr))
        hr = wrapper->Init(dmo, kAudioDecoderCategory);
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(filter.p, name);
    if (SUCCEEDED(hr)) {
        *out = filter.p;
        // Clearing p passes the reference on to the caller.
        filter.p = nullptr;
    }
    return hr;
}

HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION want, IPin** out)
{
    Ptr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Out());
    if (FAILED(hr))
        return hr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        IPin* peer = nullptr;
        // A failing ConnectedTo is the sign of a free pin. When it succeeds, peer holds a
        // reference that is released below together with the pin.
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want && FAILED(pin->ConnectedTo(&peer))) {
            *out = pin;
            return S_OK;
        }
        if (peer != nullptr)
            peer->Release();
        pin->Release();
    }
    return E_FAIL;
}

HRESULT Join(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down)
{
    Ptr<IPin> out, in;
    HRESULT hr = FreePin(up, PINDIR_OUTPUT, out.Out());
    if (SUCCEEDED(hr))
        hr = FreePin(down, PINDIR_INPUT, in.Out());
    // Connect may put other filters between the two pins, so success does not prove that up and
    // down are neighbours.
    if (SUCCEEDED(hr))
        hr = graph->Connect(out.p, in.p);
    return hr;
}

// Looks only at the first pin the filter lists, which should be its input. GUID_NULL comes back
// when that pin is unconnected or a step fails.
CLSID UpstreamClass(IBaseFilter* filter)
{
    CLSID clsid = GUID_NULL;
    Ptr<IEnumPins> pins;
    Ptr<IPin> pin, peer;
    if (SUCCEEDED(filter->EnumPins(pins.Out())) && pins->Next(1, pin.Out(), nullptr) == S_OK
        && SUCCEEDED(pin->ConnectedTo(peer.Out()))) {
        PIN_INFO info{};
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr) {
            info.pFilter->GetClassID(&clsid);
            // QueryPinInfo adds a reference to pFilter.
            info.pFilter->Release();
        }
    }
    return clsid;
}

}  // namespace audiorig
