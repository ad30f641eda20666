/*
 * Joins one input pin and one output pin so that a sample goes from Receive through Transform to
 * the output's Deliver without being copied. The input has to be connected first, because the
 * output offers and accepts only the input's current type. When the input already has an
 * allocator, the output hands that same one downstream and leaves its commit and decommit alone.
 * End of stream, flushes and new segments take the same path from input to output.
 */
#include "jobs/dshow/ds_trans_in_place.h"

#include <vfwmsgs.h>

namespace dshow {

CTransInPlaceFilter::CTransInPlaceFilter(const CLSID& clsid)
    : CBaseFilter(clsid), m_in(this), m_out(this)
{
}

CBasePin* CTransInPlaceFilter::PinAt(int index)
{
    if (index == 0)
        return &m_in;
    if (index == 1)
        return &m_out;
    return nullptr;
}

CTransInPlaceFilter::CInput::CInput(CTransInPlaceFilter* filter) : CBaseInputPin(filter, L"Input")
{
}

HRESULT CTransInPlaceFilter::CInput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    HRESULT hr = Owner()->CheckInputType(mt);
    if (hr != S_OK)
        return hr;
    // A connected output must take the new type as it is.
    if (Owner()->m_out.IsConnected() && Owner()->m_out.Peer()->QueryAccept(mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

STDMETHODIMP CTransInPlaceFilter::CInput::Receive(IMediaSample* sample)
{
    // The base check comes first, so a refused sample never reaches Transform, and its result,
    // S_FALSE included, goes back upstream.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    hr = Owner()->Transform(sample);
    // A dropped sample still reports S_OK, since S_FALSE from Receive would tell upstream to stop
    // sending.
    if (hr == S_FALSE)
        return S_OK;
    if (FAILED(hr))
        return hr;
    return Owner()->m_out.Deliver(sample);
}

STDMETHODIMP CTransInPlaceFilter::CInput::EndOfStream()
{
    HRESULT hr = CBaseInputPin::EndOfStream();
    if (hr != S_OK)
        return hr;
    return Owner()->m_out.DeliverEndOfStream();
}

STDMETHODIMP CTransInPlaceFilter::CInput::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    // With no output connected the flush ends here and counts as a success.
    return Owner()->m_out.IsConnected() ? Owner()->m_out.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP CTransInPlaceFilter::CInput::EndFlush()
{
    CBaseInputPin::EndFlush();
    return Owner()->m_out.IsConnected() ? Owner()->m_out.DeliverEndFlush() : S_OK;
}

STDMETHODIMP CTransInPlaceFilter::CInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBaseInputPin::NewSegment(start, stop, rate);
    return Owner()->m_out.IsConnected() ? Owner()->m_out.DeliverNewSegment(start, stop, rate) : S_OK;
}

CTransInPlaceFilter::COutput::COutput(CTransInPlaceFilter* filter) : CBaseOutputPin(filter, L"Output")
{
}

HRESULT CTransInPlaceFilter::COutput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    const CInput& in = Owner()->m_in;
    if (!in.IsConnected())
        return VFW_E_NOT_CONNECTED;
    return SameMediaType(*mt, in.MediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::COutput::GetMediaType(int position, CMediaType* mt)
{
    const CInput& in = Owner()->m_in;
    if (!in.IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Position 0 gives the input's type; position 1 already ends the list.
    if (position != 0)
        return VFW_S_NO_MORE_ITEMS;
    return mt->Set(in.MediaType());
}

HRESULT CTransInPlaceFilter::COutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // Only reached when the input has no allocator yet: size like the upstream would.
    if (request->cBuffers < 4)
        request->cBuffers = 4;
    // Both figures are minimums: a request for 2 buffers of 100000 bytes becomes 4 of 100000.
    if (request->cbBuffer < 65536)
        request->cbBuffer = 65536;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT CTransInPlaceFilter::COutput::DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator)
{
    // Samples are passed on as they came in, so downstream is told the upstream's allocator.
    IMemAllocator* upstream = Owner()->m_in.Allocator();
    if (upstream != nullptr) {
        // The peer is asked before anything is stored, so a refusal leaves the out parameter and
        // m_borrowed untouched.
        HRESULT hr = peer->NotifyAllocator(upstream, Owner()->m_in.ReadOnly());
        if (FAILED(hr))
            return hr;
        upstream->AddRef();
        *allocator = upstream;
        m_borrowed = true;
        return S_OK;
    }
    // Clears what an earlier connection may have set, so that Active and Inactive reach the base
    // again.
    m_borrowed = false;
    return CBaseOutputPin::DecideAllocator(peer, allocator);
}

HRESULT CTransInPlaceFilter::COutput::Active()
{
    return m_borrowed ? S_OK : CBaseOutputPin::Active();
}

HRESULT CTransInPlaceFilter::COutput::Inactive()
{
    // Decommitting a borrowed allocator here would make upstream's buffer requests fail while it
    // may still be running.
    return m_borrowed ? S_OK : CBaseOutputPin::Inactive();
}

}  // namespace dshow
