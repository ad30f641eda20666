// A memory allocator and its samples: buffers handed to a peer pin and recycled on release.
#pragma once

#include "jobs/dshow/ds_media_type.h"

#include <vector>

namespace dshow {

class CMemAllocator;

class CMediaSample final : public IMediaSample {
public:
    CMediaSample(CMemAllocator* owner, BYTE* buffer, LONG size);

    // IUnknown: a sample whose count drops to zero goes back to its allocator.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

private:
    friend class CMemAllocator;
    void Reset();

    CMemAllocator* m_owner;
    BYTE* m_buffer;
    LONG m_size;
    LONG m_ref = 0;
    LONG m_actual = 0;
    bool m_hasTime = false;
    bool m_hasStop = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
    bool m_sync = false;
    bool m_preroll = false;
    bool m_discontinuity = false;
    AM_MEDIA_TYPE* m_type = nullptr;
};

class CMemAllocator final : public IMemAllocator {
public:
    // Created with a count of one.
    CMemAllocator();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // Waits for a free buffer; a decommit wakes every waiter with VFW_E_NOT_COMMITTED.
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                           DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

private:
    ~CMemAllocator();
    void FreeBuffersLocked();

    LONG m_ref = 1;
    CRITICAL_SECTION m_lock;
    HANDLE m_freed;  // semaphore, one count per waiter woken
    LONG m_waiters = 0;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_committed = false;
    bool m_propsSet = false;
    BYTE* m_memory = nullptr;
    std::vector<CMediaSample*> m_samples;  // all of them
    std::vector<CMediaSample*> m_free;
    LONG m_out = 0;  // samples handed out and not yet returned
};

}  // namespace dshow
