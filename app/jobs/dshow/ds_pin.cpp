/*
 * Negotiates connections between pins and moves samples from output to input. Connect on an output
 * pin picks a media type, calls the peer's ReceiveConnection, then settles an allocator in
 * CompleteConnect; a failure at any step is undone so the next type starts clean. Connection state
 * changes under the filter's lock, and connecting or disconnecting requires a stopped filter. Once
 * active, the output pin takes buffers from the agreed allocator and passes them to the peer's
 * Receive, while end of stream, flushes and segments travel through the peer's IPin.
 */
#include "jobs/dshow/ds_pin.h"

#include "jobs/dshow/ds_allocator.h"
#include "jobs/dshow/ds_filter.h"

#include <vfwmsgs.h>

#include <cstring>

namespace dshow {

namespace {

// Enumerates a pin's offered types through CBasePin::GetMediaType.
class CEnumMediaTypes final : public CSimpleUnknown<IEnumMediaTypes, IID_IEnumMediaTypes> {
public:
    // The pin forwards the reference to its filter, which keeps both alive while types are being
    // listed.
    CEnumMediaTypes(CBasePin* pin, ULONG pos) : m_pin(pin), m_pos(pos) { m_pin->AddRef(); }

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override
    {
        if (types == nullptr || (count > 1 && fetched == nullptr))
            return E_POINTER;
        ULONG got = 0;
        while (got < count) {
            CMediaType mt;
            if (m_pin->GetMediaType(int(m_pos), &mt) != S_OK)
                break;
            // The caller owns this CoTaskMem copy and frees it with DeleteMediaType; the local mt
            // frees its own block at the end of the pass.
            types[got] = CreateMediaType(&mt);
            if (types[got] == nullptr)
                break;
            ++got;
            // The position moves only after a type was handed out, so a failed copy does not lose
            // one.
            ++m_pos;
        }
        if (fetched != nullptr)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        m_pos += count;
        CMediaType mt;
        // The pin reports no count of its types, so asking for the one at the new position is how
        // its existence is tested.
        return m_pin->GetMediaType(int(m_pos), &mt) == S_OK ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = CreateObject<CEnumMediaTypes>(m_pin, m_pos);
        return S_OK;
    }

private:
    ~CEnumMediaTypes() override { m_pin->Release(); }

    CBasePin* m_pin;
    ULONG m_pos;
};

// A type with all three GUIDs set is tried as it is; anything less, null included, makes Connect
// search the enumerated types.
bool IsFullType(const AM_MEDIA_TYPE* mt)
{
    return mt != nullptr && mt->majortype != GUID_NULL && mt->subtype != GUID_NULL
           && mt->formattype != GUID_NULL;
}

}  // namespace

// The filter is kept without a reference. The pin's own count is the filter's, so a reference held
// here would keep the filter alive for good.
CBasePin::CBasePin(CBaseFilter* filter, PIN_DIRECTION dir, const wchar_t* name)
    : m_filter(filter), m_dir(dir), m_name(name)
{
}

CBasePin::~CBasePin()
{
    if (m_peer != nullptr)
        m_peer->Release();
}

STDMETHODIMP CBasePin::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A pin has no count of its own: holding a pin holds its filter.
STDMETHODIMP_(ULONG) CBasePin::AddRef()
{
    return m_filter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::Release()
{
    return m_filter->Release();
}

// Needs the filter lock held, the filter stopped and no peer. The type is stored on this side
// first, then the peer accepts, then the transport is set up. On failure the pin is unconnected
// again, ready for the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* receive, const AM_MEDIA_TYPE* mt)
{
    // Only S_OK accepts a type; S_FALSE is a success code but still a refusal.
    if (CheckMediaType(mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_peer = receive;
    m_peer->AddRef();
    HRESULT hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
        hr = receive->ReceiveConnection(this, mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receive);
            if (SUCCEEDED(hr))
                return S_OK;
            // The peer has already accepted, so it must drop its side, or it would answer the next
            // type with VFW_E_ALREADY_CONNECTED.
            receive->Disconnect();
        }
    }
    BreakConnect();
    m_peer->Release();
    m_peer = nullptr;
    m_mt.Clear();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The source is the pin whose types are listed, either this one or the receiving one; the
// connection is made from this pin in both cases. The reasons for single refusals are dropped, and
// the caller sees VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT CBasePin::TryTypesOf(IPin* receive, IPin* source, const AM_MEDIA_TYPE* partial)
{
    IEnumMediaTypes* types = nullptr;
    if (FAILED(source->EnumMediaTypes(&types)) || types == nullptr)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    AM_MEDIA_TYPE* mt = nullptr;
    while (types->Next(1, &mt, nullptr) == S_OK) {
        bool fits = MatchesPartialType(*mt, partial);
        HRESULT hr = fits ? AttemptConnection(receive, mt) : VFW_E_TYPE_NOT_ACCEPTED;
        // Can be freed even after a success, because the base SetMediaType keeps a deep copy.
        DeleteMediaType(mt);
        mt = nullptr;
        if (SUCCEEDED(hr)) {
            result = S_OK;
            break;
        }
    }
    types->Release();
    return result;
}

// Output pins alone may start a connection; an input pin answers E_UNEXPECTED and waits for
// ReceiveConnection.
STDMETHODIMP CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt)
{
    if (receive == nullptr)
        return E_POINTER;
    EnterCriticalSection(m_filter->Lock());
    HRESULT hr;
    if (m_dir != PINDIR_OUTPUT)
        hr = E_UNEXPECTED;
    else if (m_peer != nullptr)
        hr = VFW_E_ALREADY_CONNECTED;
    else if (m_filter->State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (IsFullType(mt))
        hr = AttemptConnection(receive, mt);
    else {
        // Our own types first, then the ones the receiving pin proposes.
        hr = TryTypesOf(receive, this, mt);
        if (FAILED(hr))
            hr = TryTypesOf(receive, receive, mt);
    }
    LeaveCriticalSection(m_filter->Lock());
    return hr;
}

// Runs inside the connector's AttemptConnection, before the connector's own CompleteConnect.
// Success here is therefore not final: the connector may still call Disconnect.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt)
{
    if (connector == nullptr || mt == nullptr)
        return E_POINTER;
    EnterCriticalSection(m_filter->Lock());
    HRESULT hr = S_OK;
    if (m_dir != PINDIR_INPUT)
        hr = E_UNEXPECTED;
    else if (m_peer != nullptr)
        hr = VFW_E_ALREADY_CONNECTED;
    else if (m_filter->State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (CheckMediaType(mt) != S_OK)
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    else {
        m_peer = connector;
        m_peer->AddRef();
        hr = SetMediaType(mt);
        if (SUCCEEDED(hr))
            hr = CompleteConnect(connector);
        if (FAILED(hr)) {
            // Returns the pin to its unconnected state, so that a later offer is not refused
            // because of a leftover peer.
            BreakConnect();
            m_peer->Release();
            m_peer = nullptr;
            m_mt.Clear();
        }
    }
    LeaveCriticalSection(m_filter->Lock());
    return hr;
}

// Undoes this side only; the peer needs a Disconnect of its own. An unconnected pin answers
// S_FALSE.
STDMETHODIMP CBasePin::Disconnect()
{
    EnterCriticalSection(m_filter->Lock());
    HRESULT hr = S_FALSE;
    if (m_filter->State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (m_peer != nullptr) {
        // Called while m_peer is still set, so an override can still reach the other side.
        BreakConnect();
        m_peer->Release();
        m_peer = nullptr;
        m_mt.Clear();
        hr = S_OK;
    }
    LeaveCriticalSection(m_filter->Lock());
    return hr;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin)
{
    if (pin == nullptr)
        return E_POINTER;
    EnterCriticalSection(m_filter->Lock());
    *pin = m_peer;
    if (m_peer != nullptr)
        m_peer->AddRef();
    LeaveCriticalSection(m_filter->Lock());
    // Tests the caller's copy, since m_peer may change once the lock is left.
    return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt)
{
    if (mt == nullptr)
        return E_POINTER;
    EnterCriticalSection(m_filter->Lock());
    HRESULT hr;
    if (m_peer == nullptr) {
        // An empty record lets the caller run FreeMediaType on it without harm.
        std::memset(mt, 0, sizeof *mt);
        hr = VFW_E_NOT_CONNECTED;
    } else
        hr = CopyMediaType(mt, &m_mt);
    LeaveCriticalSection(m_filter->Lock());
    return hr;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (info == nullptr)
        return E_POINTER;
    // The caller must release this filter pointer.
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = m_dir;
    lstrcpynW(info->achName, m_name.c_str(), MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir)
{
    if (dir == nullptr)
        return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id)
{
    if (id == nullptr)
        return E_POINTER;
    // The terminator is counted and copied as well: a three-letter name takes (3 + 1) * 2 = 8
    // bytes. The caller frees the string with CoTaskMemFree.
    size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(*id, m_name.c_str(), bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt)
{
    if (mt == nullptr)
        return E_POINTER;
    // Folds failures and S_FALSE alike into S_FALSE, the plain answer no.
    return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (types == nullptr)
        return E_POINTER;
    *types = CreateObject<CEnumMediaTypes>(this, 0UL);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream()
{
    return S_OK;
}

STDMETHODIMP CBasePin::BeginFlush()
{
    return S_OK;
}

STDMETHODIMP CBasePin::EndFlush()
{
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_segStart = start;
    m_segStop = stop;
    m_segRate = rate;
    return S_OK;
}

// Offers no types by default, so Connect on such a pin moves on to the receiving pin's list.
HRESULT CBasePin::GetMediaType(int, CMediaType*)
{
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE* mt)
{
    return m_mt.Set(*mt);
}

HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}

// Also runs after a SetMediaType or CompleteConnect that failed, so an override must cope with a
// connection that was only half made.
void CBasePin::BreakConnect()
{
}

HRESULT CBasePin::Active()
{
    return S_OK;
}

HRESULT CBasePin::Inactive()
{
    return S_OK;
}

// Input pin

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, const wchar_t* name)
    : CBasePin(filter, PINDIR_INPUT, name)
{
}

// Releases the allocator here because the base destructor knows only the peer.
CBaseInputPin::~CBaseInputPin()
{
    if (m_allocator != nullptr)
        m_allocator->Release();
}

STDMETHODIMP CBaseInputPin::QueryInterface(REFIID riid, void** ppv)
{
    // A null ppv falls through to the base version, which answers E_POINTER.
    if (ppv != nullptr && riid == IID_IMemInputPin) {
        *ppv = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return CBasePin::QueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (allocator == nullptr)
        return E_POINTER;
    EnterCriticalSection(m_filter->Lock());
    // Made on first request. The new allocator's initial count belongs to the pin, and the AddRef
    // below adds the caller's, giving two.
    if (m_allocator == nullptr)
        m_allocator = new CMemAllocator();
    *allocator = m_allocator;
    m_allocator->AddRef();
    LeaveCriticalSection(m_filter->Lock());
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (allocator == nullptr)
        return E_POINTER;
    EnterCriticalSection(m_filter->Lock());
    // Referenced before the old one is released, because it is often the very allocator
    // GetAllocator handed out.
    allocator->AddRef();
    if (m_allocator != nullptr)
        m_allocator->Release();
    m_allocator = allocator;
    m_readOnly = readOnly != FALSE;
    LeaveCriticalSection(m_filter->Lock());
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*)
{
    return E_NOTIMPL;
}

// S_OK alone means that data may be taken. The flush test precedes the end of stream test, so
// during a flush the sender gets S_FALSE, a quiet refusal, even after the stream ended.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (m_peer == nullptr)
        return VFW_E_NOT_CONNECTED;
    if (m_filter->State() == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_flushing)
        return S_FALSE;
    if (m_eos)
        return VFW_E_SAMPLE_REJECTED_EOS;
    return S_OK;
}

// Does the checks and nothing with the data; an override that calls it should go on only with
// S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample)
{
    if (sample == nullptr)
        return E_POINTER;
    return CheckStreaming();
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed)
{
    if (samples == nullptr || processed == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        // S_FALSE stops the batch too, and the refused sample is not counted: if the third of five
        // is refused, processed is 2 and its code is returned.
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndOfStream()
{
    HRESULT hr = CheckStreaming();
    // Marks the end once; until a flush or a stop clears it, further samples and a second end of
    // stream get VFW_E_SAMPLE_REJECTED_EOS.
    if (hr == S_OK)
        m_eos = true;
    return hr;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    m_flushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    m_flushing = false;
    // Data after a flush starts a new stretch, so the earlier end of stream no longer holds.
    m_eos = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    // Clears leftovers of the last run, which would otherwise make CheckStreaming refuse data
    // after a restart.
    m_eos = false;
    m_flushing = false;
    return S_OK;
}

void CBaseInputPin::BreakConnect()
{
    if (m_allocator != nullptr) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
}

// Output pin

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, const wchar_t* name)
    : CBasePin(filter, PINDIR_OUTPUT, name)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    // Drops the allocator and the input interface before the base destructor releases the peer.
    CBaseOutputPin::BreakConnect();
}

// Tries the peer's allocator first and falls back to a CMemAllocator. Either one counts only if
// DecideBufferSize and the peer's NotifyAllocator both succeed. The reference in the result passes
// to the caller.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator)
{
    ALLOCATOR_PROPERTIES request{};
    // The result is not checked: a peer without wishes, such as CBaseInputPin with its E_NOTIMPL,
    // leaves the zeros, and the alignment then becomes 1.
    peer->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;

    IMemAllocator* alloc = nullptr;
    if (SUCCEEDED(peer->GetAllocator(&alloc)) && alloc != nullptr) {
        // Works on a copy, so changes made in this attempt do not reach the fallback below.
        ALLOCATOR_PROPERTIES mine = request;
        if (SUCCEEDED(DecideBufferSize(alloc, &mine)) && SUCCEEDED(peer->NotifyAllocator(alloc, FALSE))) {
            *allocator = alloc;
            return S_OK;
        }
        alloc->Release();
    }
    alloc = new CMemAllocator();
    ALLOCATOR_PROPERTIES mine = request;
    HRESULT hr = DecideBufferSize(alloc, &mine);
    if (SUCCEEDED(hr))
        hr = peer->NotifyAllocator(alloc, FALSE);
    if (FAILED(hr)) {
        alloc->Release();
        return hr;
    }
    *allocator = alloc;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* peer)
{
    IMemInputPin* input = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    // A peer without IMemInputPin has no way to take samples from this pin.
    if (FAILED(hr))
        return VFW_E_NO_TRANSPORT;
    IMemAllocator* alloc = nullptr;
    hr = DecideAllocator(input, &alloc);
    if (FAILED(hr)) {
        input->Release();
        return hr;
    }
    // Stored only when all has succeeded; after a failure BreakConnect finds nothing of this
    // attempt to release.
    m_input = input;
    m_allocator = alloc;
    return S_OK;
}

// Clearing each pointer after its release makes a second call harmless, as when the destructor
// follows a Disconnect.
void CBaseOutputPin::BreakConnect()
{
    if (m_allocator != nullptr) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_input != nullptr) {
        m_input->Release();
        m_input = nullptr;
    }
}

// Commits the buffers before data flows; until then a CMemAllocator answers GetDeliveryBuffer with
// VFW_E_NOT_COMMITTED.
HRESULT CBaseOutputPin::Active()
{
    return m_allocator != nullptr ? m_allocator->Commit() : S_OK;
}

HRESULT CBaseOutputPin::Inactive()
{
    // With a CMemAllocator this also wakes a thread blocked in GetDeliveryBuffer.
    return m_allocator != nullptr ? m_allocator->Decommit() : S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample)
{
    if (m_allocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    // No flags are passed, so the call waits while all buffers are out. The caller releases the
    // sample after delivery, which lets it return to the allocator.
    return m_allocator->GetBuffer(sample, nullptr, nullptr, 0);
}

// Runs the peer's Receive on the calling thread and returns its answer; anything but S_OK,
// including S_FALSE during a flush, means the sample was not accepted.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    if (m_input == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_input->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (m_peer == nullptr)
        return VFW_E_NOT_CONNECTED;
    // Goes through the peer's IPin, since IMemInputPin carries samples but no stream events.
    return m_peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (m_peer == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (m_peer == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (m_peer == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_peer->NewSegment(start, stop, rate);
}

}  // namespace dshow
