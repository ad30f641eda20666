/*
 * Presents the platform's WMA decoder, a Media Foundation transform, as a DirectX Media Object
 * that can be aggregated. Types and buffers are copied into their Media Foundation counterparts on
 * the way in, and output and status codes are translated on the way back. m_in and m_out hold
 * copies of the current types, valid while m_hasIn and m_hasOut are set, and the input type must
 * be set before the output type. CInner is the object's own IUnknown and keeps the reference
 * count; m_outer is the aggregating object or, without one, CInner itself.
 */
#include "audiorig/wma_decoder_dmo.h"

#include <mediaerr.h>
#include <mfapi.h>
#include <mferror.h>
#include <mmreg.h>
#include <uuids.h>

#include <cstring>

// msdmo's helpers; the SDK header declares them without C linkage.
extern "C" {
HRESULT WINAPI MoInitMediaType(DMO_MEDIA_TYPE* mt, DWORD formatSize);
HRESULT WINAPI MoFreeMediaType(DMO_MEDIA_TYPE* mt);
HRESULT WINAPI MoCopyMediaType(DMO_MEDIA_TYPE* to, const DMO_MEDIA_TYPE* from);
}

namespace audiorig {

const CLSID CLSID_WmaDecoderDmo = {0x2eeb4adf, 0x4578, 0x4d10, {0xbc, 0xa7, 0xbb, 0x95, 0x5f, 0x56, 0x32, 0x0a}};

namespace {

// Goes up with every object made and does not come down when one is destroyed, so a test can tell
// whether this class was used at all.
LONG g_made = 0;

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// The platform's decoder from its own module, past COM, so this class id's registration does not
// lead back here.
HRESULT CreatePlatformDecoder(IMFTransform** out)
{
    // Loaded once and kept, so the decoder's code stays in memory while objects use it. A failed
    // load is remembered too, and later calls report it without trying again.
    static HMODULE module = LoadLibraryW(L"winegstreamer.dll");
    if (module == nullptr)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // The step through void* avoids a compiler warning about casting between unrelated function
    // types.
    auto get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (get == nullptr)
        return E_NOINTERFACE;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(CLSID_WmaDecoderDmo, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IMFTransform, reinterpret_cast<void**>(out));
    factory->Release();
    return hr;
}

// Returns the wave format inside mt, or null if there is none or it claims more bytes than the
// block has. cbSize can be read only after the first test has passed. With a cbFormat of 28, a
// cbSize of up to 10 is accepted, since WAVEFORMATEX itself takes 18 bytes.
const WAVEFORMATEX* WaveOf(const DMO_MEDIA_TYPE* mt)
{
    if (mt->formattype != FORMAT_WaveFormatEx || mt->pbFormat == nullptr || mt->cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    return sizeof(WAVEFORMATEX) + wf->cbSize <= mt->cbFormat ? wf : nullptr;
}

}  // namespace

HRESULT CWmaDecoderDmo::Create(IUnknown* outer, REFIID riid, void** ppv)
{
    // Aggregated objects hand out only their own IUnknown at creation.
    if (outer != nullptr && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    // Media Foundation is started by the first call only, and its result is kept, so a failed
    // start fails every later call as well.
    static const HRESULT started = MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
    if (FAILED(started))
        return started;
    IMFTransform* decoder = nullptr;
    HRESULT hr = CreatePlatformDecoder(&decoder);
    if (FAILED(hr))
        return hr;
    // The new object takes over the decoder's reference and releases it in its destructor.
    auto* object = new CWmaDecoderDmo(outer, decoder);
    InterlockedIncrement(&g_made);
    // The query goes to m_inner because an aggregating caller must get the object's own IUnknown,
    // not the outer one. The Release then drops the creation reference, which destroys the object
    // if the query failed.
    hr = object->m_inner.QueryInterface(riid, ppv);
    object->m_inner.Release();
    return hr;
}

LONG CWmaDecoderDmo::Made()
{
    return InterlockedCompareExchange(&g_made, 0, 0);
}

// No reference is taken on outer: the outer object owns this one, and counting it back would keep
// both alive for good.
CWmaDecoderDmo::CWmaDecoderDmo(IUnknown* outer, IMFTransform* decoder)
    : m_inner(this), m_outer(outer != nullptr ? outer : &m_inner), m_decoder(decoder)
{
}

CWmaDecoderDmo::~CWmaDecoderDmo()
{
    if (m_hasIn)
        MoFreeMediaType(&m_in);
    if (m_hasOut)
        MoFreeMediaType(&m_out);
    m_decoder->Release();
}

STDMETHODIMP CWmaDecoderDmo::CInner::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // IUnknown has to be this inner object, as the outer one controls the lifetime through it.
    // IMediaObject is the only other interface handed out here.
    if (riid == IID_IUnknown)
        *ppv = static_cast<IUnknown*>(this);
    else if (riid == IID_IMediaObject)
        *ppv = static_cast<IMediaObject*>(m_self);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counted through the returned pointer, not on this, because under COM's aggregation rules a
    // reference to IMediaObject belongs to the outer object.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CWmaDecoderDmo::CInner::AddRef()
{
    return ULONG(InterlockedIncrement(&m_self->m_ref));
}

STDMETHODIMP_(ULONG) CWmaDecoderDmo::CInner::Release()
{
    // Kept in a local because the delete takes the count with it, and this inner object too, which
    // is part of m_self.
    LONG ref = InterlockedDecrement(&m_self->m_ref);
    if (ref == 0)
        delete m_self;
    return ULONG(ref);
}

STDMETHODIMP CWmaDecoderDmo::GetStreamCount(DWORD* inputs, DWORD* outputs)
{
    if (inputs == nullptr || outputs == nullptr)
        return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
}

// Zero flags promise nothing about whole samples or a fixed sample size.
STDMETHODIMP CWmaDecoderDmo::GetInputStreamInfo(DWORD index, DWORD* flags)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    *flags = 0;
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::GetOutputStreamInfo(DWORD index, DWORD* flags)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    *flags = 0;
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::GetInputType(DWORD index, DWORD, DMO_MEDIA_TYPE*)
{
    // The source offers its own type; there is nothing to propose.
    return index != 0 ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;
}

// Offers a single type derived from the input type, so the input must be set first.
STDMETHODIMP CWmaDecoderDmo::GetOutputType(DWORD index, DWORD type, DMO_MEDIA_TYPE* mt)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!m_hasIn)
        return DMO_E_TYPE_NOT_SET;
    if (type != 0)
        return DMO_E_NO_MORE_ITEMS;
    // With no place to put the type, the call only asks whether this index exists.
    if (mt == nullptr)
        return S_OK;
    // 16-bit PCM at the stream's rate and channels.
    const WAVEFORMATEX* in = WaveOf(&m_in);
    // The input's wave format cannot be null here, since SetType stores only types that WaveOf
    // accepted. The format block allocated here becomes the caller's, to be freed with
    // MoFreeMediaType.
    HRESULT hr = MoInitMediaType(mt, sizeof(WAVEFORMATEX));
    if (FAILED(hr))
        return hr;
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = MEDIASUBTYPE_PCM;
    mt->bFixedSizeSamples = TRUE;
    mt->formattype = FORMAT_WaveFormatEx;
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
    // Clearing also leaves cbSize at 0, as plain PCM has no extra bytes.
    std::memset(wf, 0, sizeof *wf);
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = in->nChannels;
    wf->nSamplesPerSec = in->nSamplesPerSec;
    wf->wBitsPerSample = 16;
    // Two bytes per 16-bit sample: stereo at 44100 Hz gives a block of 4 and 176400 bytes a
    // second.
    wf->nBlockAlign = WORD(in->nChannels * 2);
    wf->nAvgBytesPerSec = in->nSamplesPerSec * wf->nBlockAlign;
    mt->lSampleSize = wf->nBlockAlign;
    return S_OK;
}

// Does the work of SetInputType and SetOutputType. A clear drops the stored copy without telling
// the decoder, a test asks the decoder but stores nothing, and a plain set does both.
HRESULT CWmaDecoderDmo::SetType(bool input, const DMO_MEDIA_TYPE* mt, DWORD flags)
{
    DMO_MEDIA_TYPE& current = input ? m_in : m_out;
    bool& has = input ? m_hasIn : m_hasOut;
    if ((flags & DMO_SET_TYPEF_CLEAR) != 0) {
        if (has)
            MoFreeMediaType(&current);
        has = false;
        return S_OK;
    }
    if (mt == nullptr)
        return E_POINTER;
    const WAVEFORMATEX* wf = WaveOf(mt);
    if (mt->majortype != MEDIATYPE_Audio || wf == nullptr)
        return DMO_E_TYPE_NOT_ACCEPTED;
    // Only setting or testing an output type needs an input type; clearing has already returned
    // above.
    if (!input && !m_hasIn)
        return DMO_E_TYPE_NOT_SET;
    IMFMediaType* type = nullptr;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = MFInitMediaTypeFromWaveFormatEx(type, wf, UINT32(sizeof(WAVEFORMATEX) + wf->cbSize));
    if (SUCCEEDED(hr)) {
        const DWORD test = (flags & DMO_SET_TYPEF_TEST_ONLY) != 0 ? MFT_SET_TYPE_TEST_ONLY : 0;
        hr = input ? m_decoder->SetInputType(0, type, test) : m_decoder->SetOutputType(0, type, test);
    }
    if (type != nullptr)
        type->Release();
    // Whatever Media Foundation reported, the caller sees one DMO code for a refused type.
    if (FAILED(hr))
        return DMO_E_TYPE_NOT_ACCEPTED;
    if ((flags & DMO_SET_TYPEF_TEST_ONLY) != 0)
        return S_OK;
    // The old copy is freed only after the decoder has taken the new type, so a refused type
    // leaves the current one in place.
    if (has)
        MoFreeMediaType(&current);
    hr = MoCopyMediaType(&current, mt);
    // If the copy failed, nothing valid is stored any more, because the old type is already gone.
    has = SUCCEEDED(hr);
    return hr;
}

STDMETHODIMP CWmaDecoderDmo::SetInputType(DWORD index, const DMO_MEDIA_TYPE* mt, DWORD flags)
{
    return index != 0 ? DMO_E_INVALIDSTREAMINDEX : SetType(true, mt, flags);
}

STDMETHODIMP CWmaDecoderDmo::SetOutputType(DWORD index, const DMO_MEDIA_TYPE* mt, DWORD flags)
{
    return index != 0 ? DMO_E_INVALIDSTREAMINDEX : SetType(false, mt, flags);
}

STDMETHODIMP CWmaDecoderDmo::GetInputCurrentType(DWORD index, DMO_MEDIA_TYPE* mt)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    // The caller gets its own copy, format block included, and must free it.
    return m_hasIn ? MoCopyMediaType(mt, &m_in) : DMO_E_TYPE_NOT_SET;
}

STDMETHODIMP CWmaDecoderDmo::GetOutputCurrentType(DWORD index, DMO_MEDIA_TYPE* mt)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    return m_hasOut ? MoCopyMediaType(mt, &m_out) : DMO_E_TYPE_NOT_SET;
}

// A size of 0 sets no minimum for input buffers, and an alignment of 1 means none is needed.
STDMETHODIMP CWmaDecoderDmo::GetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead, DWORD* alignment)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    *size = 0;
    *lookahead = 0;
    *alignment = 1;
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::GetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    MFT_OUTPUT_STREAM_INFO info{};
    // The figures come from the decoder itself. An alignment of 0 from it means no requirement,
    // which a DMO expresses as 1.
    HRESULT hr = m_decoder->GetOutputStreamInfo(0, &info);
    if (FAILED(hr))
        return DMO_E_TYPE_NOT_SET;
    *size = info.cbSize;
    *alignment = info.cbAlignment != 0 ? info.cbAlignment : 1;
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::GetInputMaxLatency(DWORD, REFERENCE_TIME*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CWmaDecoderDmo::SetInputMaxLatency(DWORD, REFERENCE_TIME)
{
    return E_NOTIMPL;
}

// Throws away what the decoder has buffered; the types stay set.
STDMETHODIMP CWmaDecoderDmo::Flush()
{
    m_decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::Discontinuity(DWORD index)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    // What the decoder still holds comes out at the next ProcessOutput.
    m_decoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::AllocateStreamingResources()
{
    return S_OK;
}

STDMETHODIMP CWmaDecoderDmo::FreeStreamingResources()
{
    return S_OK;
}

// Says yes at all times. A decoder that is full refuses later, when ProcessInput returns
// DMO_E_NOTACCEPTING.
STDMETHODIMP CWmaDecoderDmo::GetInputStatus(DWORD index, DWORD* flags)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    *flags = DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
}

// Copies the caller's bytes into a fresh Media Foundation sample, so this method keeps no hold on
// buffer after it returns. Once the copying starts, each step runs only if the ones before it
// succeeded, and both releases at the end are always reached.
STDMETHODIMP CWmaDecoderDmo::ProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                          REFERENCE_TIME length)
{
    if (index != 0)
        return DMO_E_INVALIDSTREAMINDEX;
    if (!m_hasIn || !m_hasOut)
        return DMO_E_TYPE_NOT_SET;
    BYTE* data = nullptr;
    DWORD size = 0;
    HRESULT hr = buffer->GetBufferAndLength(&data, &size);
    if (FAILED(hr))
        return hr;
    IMFMediaBuffer* mfBuffer = nullptr;
    IMFSample* sample = nullptr;
    hr = MFCreateMemoryBuffer(size, &mfBuffer);
    BYTE* to = nullptr;
    if (SUCCEEDED(hr))
        hr = mfBuffer->Lock(&to, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        std::memcpy(to, data, size);
        mfBuffer->Unlock();
        // A new memory buffer has a current length of 0; without this the decoder would see no
        // data.
        hr = mfBuffer->SetCurrentLength(size);
    }
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr))
        hr = sample->AddBuffer(mfBuffer);
    // The times count only when their flags say so. Both sides use 100 ns units, so no conversion
    // is needed.
    if (SUCCEEDED(hr) && (flags & DMO_INPUT_DATA_BUFFERF_TIME) != 0)
        sample->SetSampleTime(time);
    if (SUCCEEDED(hr) && (flags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) != 0)
        sample->SetSampleDuration(length);
    if (SUCCEEDED(hr)) {
        hr = m_decoder->ProcessInput(0, sample, 0);
        // Not a real failure: the caller should collect output and then offer the same input
        // again.
        if (hr == MF_E_NOTACCEPTING)
            hr = DMO_E_NOTACCEPTING;
    }
    if (sample != nullptr)
        sample->Release();
    if (mfBuffer != nullptr)
        mfBuffer->Release();
    return hr;
}

// Puts at most one decoded sample into the caller's buffer. S_OK means bytes came out; S_FALSE
// means none did, usually because the decoder wants more input.
STDMETHODIMP CWmaDecoderDmo::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status)
{
    if (count != 1 || buffers == nullptr)
        return E_INVALIDARG;
    *status = 0;
    buffers[0].dwStatus = 0;
    IMediaBuffer* out = buffers[0].pBuffer;
    // Without a buffer there is nowhere to decode to, so the decoder is not asked and loses
    // nothing.
    if (out == nullptr)
        return S_FALSE;
    BYTE* data = nullptr;
    DWORD used = 0, room = 0;
    HRESULT hr = out->GetBufferAndLength(&data, &used);
    if (SUCCEEDED(hr))
        hr = out->GetMaxLength(&room);
    if (FAILED(hr))
        return hr;
    IMFMediaBuffer* mfBuffer = nullptr;
    IMFSample* sample = nullptr;
    // Sized to the space still free, so the copy back fits: with room for 8192 bytes and 2048
    // used, the decoder gets 6144.
    hr = MFCreateMemoryBuffer(room - used, &mfBuffer);
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr))
        hr = sample->AddBuffer(mfBuffer);
    bool produced = false;
    if (SUCCEEDED(hr)) {
        MFT_OUTPUT_DATA_BUFFER mft{};
        mft.pSample = sample;
        DWORD mftStatus = 0;
        hr = m_decoder->ProcessOutput(0, 1, &mft, &mftStatus);
        // The transform may hand back a collection of events, which the caller has to release.
        if (mft.pEvents != nullptr)
            mft.pEvents->Release();
        // Running out of input is the normal end of a round of output, not an error.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
            hr = S_FALSE;
        } else if (SUCCEEDED(hr)) {
            BYTE* from = nullptr;
            DWORD got = 0;
            hr = mfBuffer->Lock(&from, nullptr, &got);
            if (SUCCEEDED(hr)) {
                // Appended after the bytes already in the buffer, so the new length has to count
                // both.
                std::memcpy(data + used, from, got);
                mfBuffer->Unlock();
                hr = out->SetLength(used + got);
                produced = got != 0;
            }
            LONGLONG time = 0, length = 0;
            // Times are optional. If the decoder gave none, the flags stay clear, and a duration
            // is passed on only together with a start time.
            if (SUCCEEDED(hr) && SUCCEEDED(sample->GetSampleTime(&time))) {
                buffers[0].rtTimestamp = time;
                buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
                if (SUCCEEDED(sample->GetSampleDuration(&length))) {
                    buffers[0].rtTimelength = length;
                    buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
                }
            }
            // Ask again: the decoder may hold more than one buffer's worth.
            if (SUCCEEDED(hr) && produced)
                buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT | DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
        }
    }
    if (sample != nullptr)
        sample->Release();
    if (mfBuffer != nullptr)
        mfBuffer->Release();
    if (FAILED(hr))
        return hr;
    return produced ? S_OK : S_FALSE;
}

// Takes no lock, so a successful call does not keep other threads out.
STDMETHODIMP CWmaDecoderDmo::Lock(LONG)
{
    return S_OK;
}

}  // namespace audiorig
