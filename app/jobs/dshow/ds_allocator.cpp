/*
 * Hands out buffers cut from one malloc block as reference-counted samples and takes them back
 * when their count reaches zero. SetProperties fixes the layout, Commit allocates the block and
 * the sample objects, GetBuffer pops a sample from m_free, and the sample's last Release pushes it
 * back through ReleaseBuffer. One critical section guards the free list, the counters and the
 * committed flag, while a semaphore parks callers that find the list empty. A sample that is out
 * holds a reference on the allocator, so the memory outlives a Decommit until the last one
 * returns.
 */
#include "jobs/dshow/ds_allocator.h"

#include <vfwmsgs.h>

#include <cstdlib>

namespace dshow {

CMediaSample::CMediaSample(CMemAllocator* owner, BYTE* buffer, LONG size)
    : m_owner(owner), m_buffer(buffer), m_size(size)
{
}

void CMediaSample::Reset()
{
    // m_start and m_stop may keep old values because the two flags guard them; m_ref is set by
    // GetBuffer when the sample goes out again.
    m_actual = 0;
    m_hasTime = m_hasStop = false;
    m_sync = m_preroll = m_discontinuity = false;
    DeleteMediaType(m_type);
    m_type = nullptr;
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef()
{
    return InterlockedIncrement(&m_ref);
}

STDMETHODIMP_(ULONG) CMediaSample::Release()
{
    // The count stays in a local because ReleaseBuffer may delete this sample, and the allocator
    // too, before the return.
    LONG ref = InterlockedDecrement(&m_ref);
    if (ref == 0)
        m_owner->ReleaseBuffer(this);
    return ref;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer)
{
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize()
{
    return m_size;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    if (!m_hasTime)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    // With a start of 500 and no stop the caller gets 500 and 501, and the success code tells it
    // that the stop is a filler.
    if (!m_hasStop) {
        *end = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_stop;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    // A null start clears both flags even when an end is given; a null end leaves a start without
    // a stop.
    m_hasTime = start != nullptr;
    m_hasStop = start != nullptr && end != nullptr;
    if (start != nullptr)
        m_start = *start;
    if (end != nullptr)
        m_stop = *end;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint()
{
    return m_sync ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL sync)
{
    m_sync = sync != FALSE;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll()
{
    return m_preroll ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll)
{
    m_preroll = preroll != FALSE;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength()
{
    return m_actual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length)
{
    if (length < 0 || length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

// The caller gets its own copy and frees it with DeleteMediaType; S_FALSE with a null pointer
// means the sample carries no type.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (type == nullptr)
        return E_POINTER;
    *type = nullptr;
    if (m_type == nullptr)
        return S_FALSE;
    *type = CreateMediaType(m_type);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    // The old type goes first, so a null argument or a failed copy leaves the sample without a
    // type.
    DeleteMediaType(m_type);
    m_type = nullptr;
    if (type == nullptr)
        return S_OK;
    m_type = CreateMediaType(type);
    return m_type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::IsDiscontinuity()
{
    return m_discontinuity ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    m_discontinuity = discontinuity != FALSE;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG*, LONGLONG*)
{
    return VFW_E_MEDIA_TIME_NOT_SET;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG*, LONGLONG*)
{
    return E_NOTIMPL;
}

CMemAllocator::CMemAllocator()
{
    InitializeCriticalSection(&m_lock);
    // The count starts at zero, so a wait blocks until a returned sample or a Decommit posts to
    // it.
    m_freed = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
}

CMemAllocator::~CMemAllocator()
{
    // No lock is needed here: a sample still out would hold a reference, so none is out when the
    // destructor runs.
    FreeBuffersLocked();
    CloseHandle(m_freed);
    DeleteCriticalSection(&m_lock);
}

STDMETHODIMP CMemAllocator::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemAllocator::AddRef()
{
    return InterlockedIncrement(&m_ref);
}

STDMETHODIMP_(ULONG) CMemAllocator::Release()
{
    LONG ref = InterlockedDecrement(&m_ref);
    if (ref == 0)
        delete this;
    return ref;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (request == nullptr || actual == nullptr)
        return E_POINTER;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbAlign < 0
        || request->cbPrefix < 0)
        return E_INVALIDARG;
    LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and is refused.
    if ((align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    // The layout must not change under an existing block. After a Decommit the block survives only
    // while samples are out, so these two tests cover both cases.
    if (m_committed)
        hr = VFW_E_ALREADY_COMMITTED;
    else if (m_out != 0)
        hr = VFW_E_BUFFERS_OUTSTANDING;
    else {
        m_props = *request;
        m_props.cbAlign = align;
        m_propsSet = true;
        *actual = m_props;
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props)
{
    if (props == nullptr)
        return E_POINTER;
    EnterCriticalSection(&m_lock);
    *props = m_props;
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit()
{
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    if (!m_propsSet)
        hr = VFW_E_SIZENOTSET;
    else if (!m_committed) {
        // The block still exists if the last Decommit found samples out; it is then reused
        // together with its free list.
        if (m_memory == nullptr) {
            // Each buffer starts on the alignment after its prefix.
            LONG stride = (m_props.cbPrefix + m_props.cbBuffer + m_props.cbAlign - 1)
                          / m_props.cbAlign * m_props.cbAlign;
            // With prefix 4, size 100 and alignment 16 the stride is 119 / 16 * 16 = 112. A block
            // at address 1000 puts the first buffer at 1019 / 16 * 16 = 1008, leaving room for the
            // prefix before it. The extra cbAlign bytes pay for that shift at the front.
            m_memory = static_cast<BYTE*>(std::malloc(size_t(stride) * m_props.cBuffers + m_props.cbAlign));
            if (m_memory == nullptr)
                hr = E_OUTOFMEMORY;
            else {
                auto base = reinterpret_cast<UINT_PTR>(m_memory);
                UINT_PTR first = (base + m_props.cbPrefix + m_props.cbAlign - 1)
                                 / UINT_PTR(m_props.cbAlign) * UINT_PTR(m_props.cbAlign);
                for (LONG i = 0; i < m_props.cBuffers; ++i) {
                    auto* s = new CMediaSample(this, reinterpret_cast<BYTE*>(first + UINT_PTR(i) * stride),
                                               m_props.cbBuffer);
                    m_samples.push_back(s);
                    m_free.push_back(s);
                }
            }
        }
        if (SUCCEEDED(hr))
            m_committed = true;
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP CMemAllocator::Decommit()
{
    EnterCriticalSection(&m_lock);
    m_committed = false;
    // The waiters wake, loop in GetBuffer and find m_committed false. Zeroing the count here keeps
    // a later ReleaseBuffer from posting for them again.
    if (m_waiters > 0) {
        ReleaseSemaphore(m_freed, m_waiters, nullptr);
        m_waiters = 0;
    }
    // With samples still out, the last ReleaseBuffer frees the block instead.
    if (m_out == 0)
        FreeBuffersLocked();
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

// The caller holds m_lock or is the destructor, and no sample may be out, since the sample objects
// are deleted along with their memory.
void CMemAllocator::FreeBuffersLocked()
{
    for (CMediaSample* s : m_samples) {
        s->Reset();
        delete s;
    }
    m_samples.clear();
    m_free.clear();
    std::free(m_memory);
    m_memory = nullptr;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags)
{
    if (sample == nullptr)
        return E_POINTER;
    *sample = nullptr;
    // A wakeup is no promise of a buffer: another thread may take the sample first, so each pass
    // tests the state again and registers as a waiter anew.
    for (;;) {
        EnterCriticalSection(&m_lock);
        if (!m_committed) {
            LeaveCriticalSection(&m_lock);
            return VFW_E_NOT_COMMITTED;
        }
        if (!m_free.empty()) {
            CMediaSample* s = m_free.back();
            m_free.pop_back();
            ++m_out;
            s->m_ref = 1;
            LeaveCriticalSection(&m_lock);
            AddRef();  // a sample out keeps its allocator alive
            *sample = s;
            return S_OK;
        }
        if (flags & AM_GBF_NOWAIT) {
            LeaveCriticalSection(&m_lock);
            return VFW_E_TIMEOUT;
        }
        // Counted before the lock is left, so a sample returned between here and the wait still
        // posts to the semaphore and the wakeup is not lost.
        ++m_waiters;
        LeaveCriticalSection(&m_lock);
        WaitForSingleObject(m_freed, INFINITE);
    }
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* sample)
{
    if (sample == nullptr)
        return E_POINTER;
    auto* s = static_cast<CMediaSample*>(sample);
    EnterCriticalSection(&m_lock);
    // Runs before the sample joins the free list, so the next taker sees no times, flags or type
    // from the last use.
    s->Reset();
    m_free.push_back(s);
    --m_out;
    if (m_waiters > 0) {
        --m_waiters;
        ReleaseSemaphore(m_freed, 1, nullptr);
    }
    if (!m_committed && m_out == 0)
        FreeBuffersLocked();
    LeaveCriticalSection(&m_lock);
    // Drops the reference taken in GetBuffer. It comes after the lock is left because it may
    // delete the allocator and the lock with it.
    Release();
    return S_OK;
}

}  // namespace dshow
