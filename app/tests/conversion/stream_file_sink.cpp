/*
 * Writes a byte stream into a file through two routes that meet in WriteAt. Samples taken by
 * Receive land at the offset given by their start time, while calls through the pin's IStream land
 * at a position the pin keeps for itself. WriteAt sets the file pointer before each write, so
 * neither route depends on where the other left it. Completion goes out as EC_COMPLETE at the end
 * of the stream if the filter is running, and otherwise waits in a flag for OnRun.
 */
#include "stream_file_sink.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

namespace {

// {3E8D1A57-96C2-4B0F-8D73-2A4F6C1B9E05}: made in code only.
const CLSID kStreamFileSink = {0x3e8d1a57, 0x96c2, 0x4b0f, {0x8d, 0x73, 0x2a, 0x4f, 0x6c, 0x1b, 0x9e, 0x05}};

}  // namespace

CStreamFileSink::CStreamFileSink(const std::wstring& path, bool offerStream)
    : CBaseFilter(kStreamFileSink), m_in(this, offerStream)
{
    InitializeCriticalSection(&m_pollLock);
    m_file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

CStreamFileSink::~CStreamFileSink()
{
    CloseFile();
    DeleteCriticalSection(&m_pollLock);
}

void CStreamFileSink::CloseFile()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    // Marks the handle as gone, so the destructor's call after an explicit CloseFile does nothing
    // and a later WriteAt fails.
    m_file = INVALID_HANDLE_VALUE;
}

HRESULT CStreamFileSink::QueryOtherInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IAMFilterMiscFlags) {
        *ppv = static_cast<IAMFilterMiscFlags*>(this);
        AddRef();
        return S_OK;
    }
    return CBaseFilter::QueryOtherInterface(riid, ppv);
}

std::vector<CStreamFileSink::Poll> CStreamFileSink::Polls() const
{
    // Receive appends on the streaming thread, so the list is copied under the lock and the caller
    // gets a snapshot of its own.
    EnterCriticalSection(&m_pollLock);
    std::vector<Poll> copy = m_polls;
    LeaveCriticalSection(&m_pollLock);
    return copy;
}

bool CStreamFileSink::WriteAt(ULONGLONG offset, const void* data, ULONG size)
{
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(offset);
    DWORD done = 0;
    // A write that stores fewer bytes than asked counts as failed too.
    return m_file != INVALID_HANDLE_VALUE && SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)
           && WriteFile(m_file, data, size, &done, nullptr) && done == size;
}

void CStreamFileSink::OnRun()
{
    // A renderer reports completion only while running.
    if (m_completePending) {
        m_completePending = false;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
}

void CStreamFileSink::OnStop()
{
    // Drops a completion that was never reported, or the next run would announce the end of the
    // stream before it.
    m_completePending = false;
}

CStreamFileSink::CInput::CInput(CStreamFileSink* sink, bool offerStream)
    : CBaseInputPin(sink, L"In"), m_sink(sink), m_offerStream(offerStream)
{
}

STDMETHODIMP CStreamFileSink::CInput::QueryInterface(REFIID riid, void** ppv)
{
    // ISequentialStream is a base of IStream, so one pointer answers both ids.
    if (ppv != nullptr && m_offerStream && (riid == IID_IStream || riid == IID_ISequentialStream)) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    return CBaseInputPin::QueryInterface(riid, ppv);
}

HRESULT CStreamFileSink::CInput::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CStreamFileSink::CInput::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE from the base class also ends here, with nothing written.
    if (hr != S_OK)
        return hr;
    if (m_sink->m_progress != nullptr) {
        Poll p{E_FAIL, 0};
        p.hr = m_sink->m_progress->GetPosition(&p.position);
        EnterCriticalSection(&m_sink->m_pollLock);
        m_sink->m_polls.push_back(p);
        LeaveCriticalSection(&m_sink->m_pollLock);
    }
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* data = nullptr;
    // The start is a byte offset: a 512 byte sample starting at 4096 fills bytes 4096 to 4607. A
    // negative one would turn into a huge offset in the cast below.
    if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&data)) || start < 0)
        return E_FAIL;
    return m_sink->WriteAt(ULONGLONG(start), data, ULONG(sample->GetActualDataLength())) ? S_OK : E_FAIL;
}

STDMETHODIMP CStreamFileSink::CInput::EndOfStream()
{
    HRESULT hr = CBaseInputPin::EndOfStream();
    if (hr != S_OK)
        return hr;
    // The state is read and the flag set under one hold of the filter lock; the event goes out
    // after its release.
    EnterCriticalSection(m_sink->Lock());
    bool running = m_sink->State() == State_Running;
    if (!running)
        m_sink->m_completePending = true;
    LeaveCriticalSection(m_sink->Lock());
    if (running)
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

STDMETHODIMP CStreamFileSink::CInput::Write(const void* data, ULONG size, ULONG* written)
{
    if (data == nullptr)
        return STG_E_INVALIDPOINTER;
    bool ok = m_sink->WriteAt(m_position, data, size);
    if (ok) {
        m_position += size;
        InterlockedIncrement(&m_sink->m_streamWrites);
    }
    if (written != nullptr)
        *written = ok ? size : 0;
    return ok ? S_OK : STG_E_WRITEFAULT;
}

STDMETHODIMP CStreamFileSink::CInput::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    // A backward move relies on unsigned wraparound: position 100 with a move of -40 gives 60.
    // Seeking from the end is refused and leaves the position alone.
    if (origin == STREAM_SEEK_SET)
        m_position = ULONGLONG(move.QuadPart);
    else if (origin == STREAM_SEEK_CUR)
        m_position += move.QuadPart;
    else
        return E_NOTIMPL;
    if (position != nullptr)
        position->QuadPart = m_position;
    return S_OK;
}
