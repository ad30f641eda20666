// The WMA decoder DMO stand-in: an IMediaObject face over the platform's own WMA decoder, taken
// from winegstreamer as an IMFTransform (that face decodes; the platform's IMediaObject refuses
// its input). Aggregatable, as the DMO wrapper creates its DMO.
#pragma once

#include "audiorig/stand_in.h"

#include <windows.h>
#include <mediaobj.h>
#include <mftransform.h>

namespace audiorig {

// {2EEB4ADF-4578-4D10-BCA7-BB955F56320A}
extern const CLSID CLSID_WmaDecoderDmo;

class CWmaDecoderDmo : public IMediaObject {
public:
    // For StandInScope::Register(CLSID_WmaDecoderDmo, ...).
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    // How many have been made in this process: a test tells by it that the platform took this one.
    static LONG Made();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_outer->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }

    STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    STDMETHODIMP GetInputStreamInfo(DWORD index, DWORD* flags) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD index, DWORD* flags) override;
    STDMETHODIMP GetInputType(DWORD index, DWORD type, DMO_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetOutputType(DWORD index, DWORD type, DMO_MEDIA_TYPE* mt) override;
    STDMETHODIMP SetInputType(DWORD index, const DMO_MEDIA_TYPE* mt, DWORD flags) override;
    STDMETHODIMP SetOutputType(DWORD index, const DMO_MEDIA_TYPE* mt, DWORD flags) override;
    STDMETHODIMP GetInputCurrentType(DWORD index, DMO_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetOutputCurrentType(DWORD index, DMO_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
    STDMETHODIMP GetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment) override;
    STDMETHODIMP GetInputMaxLatency(DWORD index, REFERENCE_TIME* latency) override;
    STDMETHODIMP SetInputMaxLatency(DWORD index, REFERENCE_TIME latency) override;
    STDMETHODIMP Flush() override;
    STDMETHODIMP Discontinuity(DWORD index) override;
    STDMETHODIMP AllocateStreamingResources() override;
    STDMETHODIMP FreeStreamingResources() override;
    STDMETHODIMP GetInputStatus(DWORD index, DWORD* flags) override;
    STDMETHODIMP ProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                              REFERENCE_TIME length) override;
    STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;
    STDMETHODIMP Lock(LONG lock) override;

private:
    // The object's own IUnknown, which an aggregating outer object holds.
    class CInner : public IUnknown {
    public:
        explicit CInner(CWmaDecoderDmo* self) : m_self(self) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        CWmaDecoderDmo* m_self;
    };

    CWmaDecoderDmo(IUnknown* outer, IMFTransform* decoder);
    virtual ~CWmaDecoderDmo();
    HRESULT SetType(bool input, const DMO_MEDIA_TYPE* mt, DWORD flags);

    CInner m_inner;
    IUnknown* m_outer;
    LONG m_ref = 1;
    IMFTransform* m_decoder;
    DMO_MEDIA_TYPE m_in{}, m_out{};
    bool m_hasIn = false, m_hasOut = false;
    LiveCount m_live;
};

}  // namespace audiorig
