// A file-writing renderer for the converter's byte stream. Samples land at the byte offset of
// their start time, as with the platform's file writer; when asked to, its pin also offers the
// IStream that the platform's writer has on Windows, through which a header can come late.
#pragma once

#include "jobs/dshow/ds_filter.h"
#include "jobs/filters/conversion_filters.h"

#include <string>
#include <vector>

class CStreamFileSink : public dshow::CBaseFilter, public IAMFilterMiscFlags {
public:
    CStreamFileSink(const std::wstring& path, bool offerStream);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBaseFilter::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBaseFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBaseFilter::Release(); }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int PinCount() override { return 1; }
    dshow::CBasePin* PinAt(int index) override { return index == 0 ? &m_in : nullptr; }

    // Polled from the streaming thread in every Receive, to see the monitor answer mid-stream.
    void WatchProgress(IConvertProgress* progress) { m_progress = progress; }
    struct Poll {
        HRESULT hr;
        ULONG position;
    };
    std::vector<Poll> Polls() const;
    int StreamWrites() const { return m_streamWrites; }
    void CloseFile();

protected:
    ~CStreamFileSink() override;
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;
    void OnRun() override;
    void OnStop() override;

private:
    class CInput : public dshow::CBaseInputPin, public IStream {
    public:
        CInput(CStreamFileSink* sink, bool offerStream);
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        STDMETHODIMP Receive(IMediaSample* sample) override;
        STDMETHODIMP EndOfStream() override;

        STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override;
        STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
        STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
        STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
        STDMETHODIMP Commit(DWORD) override { return S_OK; }
        STDMETHODIMP Revert() override { return E_NOTIMPL; }
        STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
        STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

    private:
        CStreamFileSink* m_sink;
        bool m_offerStream;
        ULONGLONG m_position = 0;
    };

    bool WriteAt(ULONGLONG offset, const void* data, ULONG size);

    CInput m_in;
    HANDLE m_file;
    IConvertProgress* m_progress = nullptr;
    mutable CRITICAL_SECTION m_pollLock;
    std::vector<Poll> m_polls;
    volatile LONG m_streamWrites = 0;
    bool m_completePending = false;
};
