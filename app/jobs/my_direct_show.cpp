/*
 * Builds a DirectShow filter graph, renders one audio file into it and drives it. CreateGraph
 * collects the interfaces and sets m_bReady last; PrepareMedia then renders the file, InitSlider
 * reads its duration, and OnPlay starts the graph and the timer whose ticks lead to OnTimer. The
 * play state belongs to the caller (0 stopped, 1 paused, 2 playing) and changes only after the
 * graph call has succeeded. Playback methods return E_FAIL quietly while no graph is ready, but
 * report a null argument or a missing interface. ReleaseGraph takes everything down again, and
 * GetPlaybackTime uses a separate graph.
 */
#include "jobs/my_direct_show.h"

#include "frame/frame_defs.h"
#include "resource.h"
#include "shell/error_object.h"

#include <dshow.h>
#include <strsafe.h>

#include <cstdarg>
#include <cwchar>

namespace {
// One drag at a time for the process: the graph's state when the thumb first moved.
BOOL s_bFirstMove = TRUE;
// Holds a useful value only during a drag: Seek fills it at the first move and reads it at the end
// of the scroll.
OAFilterState s_savedState = State_Stopped;

// Clearing the pointer lets ReleaseGraph run twice without harm and lets the null checks in the
// other methods notice a released graph.
template <class T> void Release(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

void Report(int nLine)
{
    CErrorObject(ERRSRC_MY_DIRECTSHOW, nLine, ERRCAT_API, CString(), 0, nullptr);
}

// Reports and hands hr back, so that a guard fits in one return statement.
HRESULT Refuse(int nLine, HRESULT hr)
{
    Report(nLine);
    return hr;
}

void Warn(CWnd* pOwner, UINT nID)
{
    CString text, caption;
    text.LoadString(nID);
    caption.LoadString(IDS_CAPTION_ERROR);
    OrvMessageBox(pOwner ? pOwner->m_hWnd : nullptr, text, caption, MB_OK | MB_ICONWARNING, nID);
}
}  // namespace

CMyDirectShow::CMyDirectShow() = default;
CMyDirectShow::~CMyDirectShow() = default;

// Text beyond 1023 characters is cut off, not written past the buffer.
void CMyDirectShow::DebugTrace(LPCWSTR pszFormat, ...)
{
    wchar_t text[1024] = {};
    va_list args;
    va_start(args, pszFormat);
    ::StringCchVPrintfW(text, 1024, pszFormat, args);
    va_end(args);
    ::OutputDebugStringW(text);
}

// Overwrites the pointers without releasing them, so they must be null on entry; ResetGraph sees
// to that. When a query fails, the interfaces already fetched stay held and m_bReady stays FALSE
// until ReleaseGraph lets them go. COM must be initialized on the calling thread.
HRESULT CMyDirectShow::CreateGraph()
{
    HRESULT hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&m_pGB);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pGB->QueryInterface(IID_IMediaControl, (void**)&m_pControl))) return hr;
    if (FAILED(hr = m_pGB->QueryInterface(IID_IMediaSeeking, (void**)&m_pSeeking))) return hr;
    if (FAILED(hr = m_pGB->QueryInterface(IID_IMediaEventEx, (void**)&m_pEvent))) return hr;
    if (FAILED(hr = m_pGB->QueryInterface(IID_IMediaPosition, (void**)&m_pPosition))) return hr;
    if (FAILED(hr = m_pGB->QueryInterface(IID_IBasicAudio, (void**)&m_pBA))) return hr;
    m_bReady = TRUE;
    return S_OK;
}

// Works on a half-built or absent graph too, since each pointer is tested before use. The result
// is only that of switching off the notification.
HRESULT CMyDirectShow::ReleaseGraph(CWnd* pOwner, int* pPlayState)
{
    HRESULT hr = S_OK;
    if (m_pEvent) {
        // Notification ends first, so that the graph being taken down sends the window no further
        // messages.
        hr = m_pEvent->SetNotifyWindow(0, 0, 0);
        Release(m_pEvent);
    }
    KillPositionTimer(pOwner);
    // Stop needs both m_pControl and m_bReady, so it has to run before either is cleared.
    if (m_pControl && pPlayState && *pPlayState != 0) Stop(pOwner, pPlayState);
    Release(m_pControl);
    Release(m_pSeeking);
    Release(m_pPosition);
    Release(m_pBA);
    Release(m_pGB);
    m_bReady = FALSE;
    return hr;
}

// A failed CreateGraph shows only as m_bReady FALSE, which PrepareMedia turns into E_FAIL.
void CMyDirectShow::ResetGraph(CWnd* pOwner, int* pPlayState)
{
    ReleaseGraph(pOwner, pPlayState);
    CreateGraph();
}

// Lower-cases the letters A to Z in a copy, so that "SONG.WMA" is found as ".wma" and the caller's
// path stays unchanged.
BOOL CMyDirectShow::IsWindowsMediaFile(LPCWSTR pszPath)
{
    if (!pszPath) return FALSE;
    // One character more than wcsncpy may fill, and zeroed, so the copy always ends in a
    // terminator.
    wchar_t copy[261] = {};
    wcsncpy(copy, pszPath, 260);
    for (wchar_t* p = copy; *p; ++p)
        if (*p >= L'A' && *p <= L'Z') *p = wchar_t(*p - L'A' + L'a');
    return wcsstr(copy, L".asf") || wcsstr(copy, L".wma") || wcsstr(copy, L".wmv");
}

// On success the caller owns one reference and must release it; on failure the pointer is null.
HRESULT CMyDirectShow::CreateFilter(REFCLSID clsid, IBaseFilter** ppFilter)
{
    if (!ppFilter) return E_POINTER;
    HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)ppFilter);
    if (FAILED(hr)) {
        DebugTrace(L"CreateFilter: Failed to create filter!  hr=0x%x\n", (unsigned)hr);
        *ppFilter = nullptr;
    }
    return hr;
}

// Has the graph build a path from each unconnected output pin of the filter. Input pins and pins
// already connected are passed over, and the first failure ends the loop and is returned.
HRESULT CMyDirectShow::RenderOutputPins(IGraphBuilder* pGraph, IBaseFilter* pFilter)
{
    if (!pGraph) return Refuse(__LINE__, E_NOINTERFACE);
    if (!pFilter) return Refuse(__LINE__, E_POINTER);
    IEnumPins* pEnum = nullptr;
    HRESULT hr = pFilter->EnumPins(&pEnum);
    if (FAILED(hr)) return hr;
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        IPin* pPeer = nullptr;
        HRESULT connected = pPin->ConnectedTo(&pPeer);
        // ConnectedTo returns the peer with a reference added; only its result code is wanted
        // here, so the peer goes at once.
        if (pPeer) pPeer->Release();
        if (connected == VFW_E_NOT_CONNECTED) {
            PIN_DIRECTION dir = PINDIR_INPUT;
            hr = pPin->QueryDirection(&dir);
            // Render adds whatever decoders and renderers the pin needs to the graph.
            if (SUCCEEDED(hr) && dir == PINDIR_OUTPUT) hr = pGraph->Render(pPin);
        }
        pPin->Release();
        if (FAILED(hr)) break;
    }
    pEnum->Release();
    return hr;
}

// Puts the ASF reader into the graph by hand, loads the file through its IFileSourceFilter and
// renders its output pins. Every exit after the reader's creation must release pReader.
HRESULT CMyDirectShow::RenderWindowsMediaFile(LPCWSTR pszPath)
{
    if (!m_bReady) return E_FAIL;
    if (!pszPath) return Refuse(__LINE__, E_POINTER);
    if (!m_pGB) return Refuse(__LINE__, E_NOINTERFACE);
    IBaseFilter* pReader = nullptr;
    HRESULT hr = CreateFilter(CLSID_WMAsfReader, &pReader);
    if (FAILED(hr)) {
        DebugTrace(L"Failed to create WMAsfReader filter!  hr=0x%x\n", (unsigned)hr);
        return hr;
    }
    // The reader has to be in the graph before its pins can be rendered there.
    hr = m_pGB->AddFilter(pReader, L"ASF Reader");
    if (FAILED(hr)) {
        DebugTrace(L"Failed to add ASF reader filter to graph!  hr=0x%x\n", (unsigned)hr);
        pReader->Release();
        return hr;
    }
    IFileSourceFilter* pFS = nullptr;
    hr = pReader->QueryInterface(IID_IFileSourceFilter, (void**)&pFS);
    if (FAILED(hr)) {
        DebugTrace(L"FAILED(0x%x) pReader->QueryInterface(IID_IFileSourceFilter, (void **) &pFS)\n", (unsigned)hr);
        pReader->Release();
        return hr;
    }
    hr = pFS->Load(pszPath, nullptr);
    pFS->Release();
    if (FAILED(hr)) {
        DebugTrace(L"FAILED(0x%x) pFS->Load(wFile, NULL)\n", (unsigned)hr);
        pReader->Release();
        return hr;
    }
    hr = RenderOutputPins(m_pGB, pReader);
    if (FAILED(hr)) DebugTrace(L"FAILED(0x%x) RenderOutputPins(m_pGB, pReader)\n", (unsigned)hr);
    // The graph holds its own reference to the reader.
    pReader->Release();
    return hr;
}

// Expects a freshly created graph. A file that cannot be rendered leaves only a debug trace and a
// failure code, and shows no message box.
HRESULT CMyDirectShow::PrepareMedia(CWnd* pOwner, LPCWSTR pszPath)
{
    if (!m_bReady) return E_FAIL;
    if (!pOwner) return Refuse(__LINE__, E_HANDLE);
    if (!pszPath) return Refuse(__LINE__, E_POINTER);
    if (!m_pGB) return Refuse(__LINE__, E_NOINTERFACE);
    if (!m_pEvent) return Refuse(__LINE__, E_NOINTERFACE);
    HRESULT hr;
    if (IsWindowsMediaFile(pszPath)) {
        hr = RenderWindowsMediaFile(pszPath);
        if (FAILED(hr)) {
            DebugTrace(L"*** Failed(%08lx) to Render WM File(%ls)!\r\n", (unsigned long)hr, pszPath);
            return hr;
        }
    } else {
        hr = m_pGB->RenderFile(pszPath, nullptr);
        if (FAILED(hr)) {
            DebugTrace(L"*** Failed(%08lx) in RenderFile(%ls)!\r\n", (unsigned long)hr, pszPath);
            return hr;
        }
    }
    // Set only once the file is rendered. The message just tells the window that events are
    // waiting; GetEvent fetches them.
    SetNotifyWindow(pOwner->m_hWnd, UWM_PREVIEW_EVENT);
    return hr;
}

// Serves both the first start and the return from a pause, as the graph goes on from its current
// position. S_FALSE, which means the change is still under way, passes for success.
HRESULT CMyDirectShow::Run(CWnd* pOwner, int* pPlayState)
{
    if (!m_bReady) return E_FAIL;
    if (!pOwner) return Refuse(__LINE__, E_HANDLE);
    if (!pPlayState) return Refuse(__LINE__, E_POINTER);
    if (!m_pControl) return Refuse(__LINE__, E_NOINTERFACE);
    HRESULT hr = m_pControl->Run();
    if (FAILED(hr)) {
        Warn(pOwner, IDS_MSG_15257);
        DebugTrace(L"\r\n*** Failed(%08lx) in Run()!\r\n", (unsigned long)hr);
        return hr;
    }
    *pPlayState = 2;
    return hr;
}

HRESULT CMyDirectShow::OnPlay(CWnd* pOwner, int* pPlayState)
{
    HRESULT hr = Run(pOwner, pPlayState);
    // No timer is started for a graph that did not run, as there would be no progress to show.
    if (SUCCEEDED(hr)) StartPositionTimer(pOwner);
    return hr;
}

HRESULT CMyDirectShow::Pause(CWnd* pOwner, int* pPlayState)
{
    if (!m_bReady) return E_FAIL;
    if (!pOwner) return Refuse(__LINE__, E_HANDLE);
    if (!pPlayState) return Refuse(__LINE__, E_POINTER);
    if (!m_pControl) return Refuse(__LINE__, E_NOINTERFACE);
    // Pausing a stopped or already paused graph succeeds without a call and leaves the state as it
    // was.
    if (*pPlayState != 2) return S_OK;
    HRESULT hr = m_pControl->Pause();
    if (FAILED(hr)) {
        Warn(pOwner, IDS_MSG_15259);
        DebugTrace(L"\r\n*** Failed(%08lx) in Pause()!\r\n", (unsigned long)hr);
        return hr;
    }
    *pPlayState = 1;
    return hr;
}

// A failed stop leaves the caller's state as it was, so a later call tries again instead of
// returning early.
HRESULT CMyDirectShow::Stop(CWnd* pOwner, int* pPlayState)
{
    if (!m_bReady) return E_FAIL;
    if (!pOwner) return Refuse(__LINE__, E_HANDLE);
    if (!pPlayState) return Refuse(__LINE__, E_POINTER);
    if (!m_pControl) return Refuse(__LINE__, E_NOINTERFACE);
    if (*pPlayState == 0) return S_OK;
    HRESULT hr = m_pControl->Stop();
    if (FAILED(hr)) {
        Warn(pOwner, IDS_MSG_15258);
        DebugTrace(L"\r\n*** Failed(%08lx) in Stop()!\r\n", (unsigned long)hr);
        return hr;
    }
    *pPlayState = 0;
    return hr;
}

// Returns to the start with the file still rendered, so that Run can play it again. Failures on
// the way are traced and do not end the sequence; the result is that of StopWhenReady.
HRESULT CMyDirectShow::Rewind(CWnd* pOwner, int* pPlayState, CSliderCtrl* pSlider)
{
    KillPositionTimer(pOwner);
    if (!m_bReady) return E_FAIL;
    if (!pOwner) return Refuse(__LINE__, E_HANDLE);
    if (!pPlayState) return Refuse(__LINE__, E_POINTER);
    if (!m_pControl || !m_pSeeking) return Refuse(__LINE__, E_NOINTERFACE);
    Stop(pOwner, pPlayState);
    OAFilterState state = State_Stopped;
    // Stopping can finish later than the call returns, so this waits up to 500 ms for the graph to
    // settle before seeking.
    HRESULT hr = m_pControl->GetState(500, &state);
    if (FAILED(hr)) DebugTrace(L"Failed to read graph state!  hr=0x%x\r\n", (unsigned)hr);
    LONGLONG start = 0;
    // Only the start position is given; AM_SEEKING_NoPositioning leaves the stop position alone.
    hr = m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) DebugTrace(L"Failed to seek to beginning of media!  hr=0x%x\r\n", (unsigned)hr);
    // Takes the graph briefly through the paused state, so that the filters pick up the new
    // position before they stop.
    hr = m_pControl->StopWhenReady();
    if (FAILED(hr)) DebugTrace(L"Failed in StopWhenReady!  hr=0x%x\r\n", (unsigned)hr);
    // The timer is already killed, so one tick is made by hand to bring the slider back.
    OnTimer(pSlider);
    return hr;
}

// The volume is read before it is overwritten, because Unmute restores it. Calls are to alternate
// with Unmute: a second Mute would save the silent value as the one to restore.
HRESULT CMyDirectShow::Mute(CWnd* pOwner)
{
    if (!m_bReady) return E_FAIL;
    if (!pOwner) return Refuse(__LINE__, E_HANDLE);
    if (!m_pBA) return Refuse(__LINE__, E_NOINTERFACE);
    HRESULT hr = m_pBA->get_Volume(&m_lSavedVolume);
    if (FAILED(hr)) {
        Warn(pOwner, IDS_MSG_15260);
        DebugTrace(L"Failed in m_pBA->get_Volume!  hr=0x%x\r\n", (unsigned)hr);
        return hr;
    }
    // IBasicAudio counts in hundredths of a decibel, from 0 for full volume down to -10000 for
    // silence.
    hr = m_pBA->put_Volume(-10000);
    if (FAILED(hr)) {
        Warn(pOwner, IDS_MSG_15260);
        DebugTrace(L"Failed in m_pBA->put_Volume!  hr=0x%x\r\n", (unsigned)hr);
    }
    return hr;
}

HRESULT CMyDirectShow::Unmute()
{
    if (!m_bReady) return E_FAIL;
    if (!m_pBA) return Refuse(__LINE__, E_NOINTERFACE);
    return m_pBA->put_Volume(m_lSavedVolume);
}

// The slider stays disabled unless the graph can give a duration, since positions could not be
// worked out without one.
HRESULT CMyDirectShow::InitSlider(CSliderCtrl* pSlider)
{
    if (!m_bReady) return E_FAIL;
    if (!pSlider || !pSlider->m_hWnd) return Refuse(__LINE__, E_POINTER);
    if (!m_pSeeking) return Refuse(__LINE__, E_NOINTERFACE);
    pSlider->SendMessage(TBM_SETPOS, TRUE, 0);
    m_llDuration = 0;
    pSlider->EnableWindow(FALSE);
    HRESULT hr = m_pSeeking->GetDuration(&m_llDuration);
    if (SUCCEEDED(hr)) pSlider->EnableWindow(TRUE);
    return hr;
}

HRESULT CMyDirectShow::OnTimer(CSliderCtrl* pSlider)
{
    if (!m_bReady) return E_FAIL;
    if (!pSlider || !pSlider->m_hWnd) return Refuse(__LINE__, E_POINTER);
    if (!m_pSeeking) return Refuse(__LINE__, E_NOINTERFACE);
    LONGLONG position = 0;
    HRESULT hr = m_pSeeking->GetCurrentPosition(&position);
    if (FAILED(hr)) return hr;
    // Scales to slider units of 0 to 10000, multiplying first to keep precision in whole numbers.
    // At 45 s of a 3 min file, 450,000,000 * 10000 / 1,800,000,000 gives 2500. An unknown duration
    // gives 0 and avoids dividing by zero.
    LPARAM pos = m_llDuration > 0 ? (LPARAM)(position * 10000 / m_llDuration) : 0;
    pSlider->SendMessage(TBM_SETPOS, TRUE, pos);
    return hr;
}

HRESULT CMyDirectShow::Seek(UINT nCode, CSliderCtrl* pSlider)
{
    if (!m_bReady) return E_FAIL;
    if (!pSlider || !pSlider->m_hWnd) return Refuse(__LINE__, E_POINTER);
    if (!m_pControl || !m_pSeeking) return Refuse(__LINE__, E_NOINTERFACE);
    LONGLONG p = (LONGLONG)pSlider->SendMessage(TBM_GETPOS);
    if (s_bFirstMove) {
        // The first move of a drag notes what the graph was doing and pauses it, so that it does
        // not play on while the thumb is moved.
        m_pControl->GetState(10, &s_savedState);
        m_pControl->Pause();
        s_bFirstMove = FALSE;
    }
    // The reverse of the scaling in OnTimer: thumb position 2500 of a 3 min file gives
    // 450,000,000, which is 45 s.
    LONGLONG position = m_llDuration * p / 10000;
    HRESULT hr = m_pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    // The end of the scroll restores the noted state. A graph that was paused needs no call, as
    // the drag has left it paused.
    if (nCode == SB_ENDSCROLL) {
        if (s_savedState == State_Stopped)
            m_pControl->Stop();
        else if (s_savedState == State_Running)
            m_pControl->Run();
        s_bFirstMove = TRUE;
    }
    return hr;
}

// Removes an earlier timer first, so at most one runs and m_nTimer always names it.
void CMyDirectShow::StartPositionTimer(CWnd* pOwner)
{
    KillPositionTimer(pOwner);
    if (pOwner && pOwner->m_hWnd) m_nTimer = ::SetTimer(pOwner->m_hWnd, IDT_PREVIEW_POSITION, 100, nullptr);
}

// An id of 0 means that no timer runs, so repeated calls do nothing.
void CMyDirectShow::KillPositionTimer(CWnd* pOwner)
{
    if (m_nTimer != 0 && pOwner && pOwner->m_hWnd) ::KillTimer(pOwner->m_hWnd, m_nTimer);
    m_nTimer = 0;
}

BOOL CMyDirectShow::SetNotifyWindow(HWND hWnd, UINT nMessage)
{
    if (!m_pEvent) return FALSE;
    return SUCCEEDED(m_pEvent->SetNotifyWindow((OAHWND)hWnd, (long)nMessage, 0));
}

BOOL CMyDirectShow::GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long lTimeoutMs)
{
    if (!m_bReady || !m_pEvent) return FALSE;
    // Only S_OK means that an event was taken out; a time-out comes back as an error code and
    // reads as FALSE.
    return m_pEvent->GetEvent(plEventCode, plParam1, plParam2, lTimeoutMs) == S_OK;
}

BOOL CMyDirectShow::FreeEventParams(long lEventCode, LONG_PTR lParam1, LONG_PTR lParam2)
{
    if (!m_pEvent) return FALSE;
    return SUCCEEDED(m_pEvent->FreeEventParams(lEventCode, lParam1, lParam2));
}

// Each step runs only if those before it succeeded, and all paths meet at the releases below.
// After a failure the caller must not rely on *pllDuration.
HRESULT CMyDirectShow::GetPlaybackTime(LONGLONG* pllDuration, LPCWSTR pszPath)
{
    if (!pllDuration || !pszPath) return Refuse(__LINE__, E_POINTER);
    IGraphBuilder* pGraph = nullptr;
    IMediaSeeking* pSeeking = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&pGraph);
    if (SUCCEEDED(hr)) hr = pGraph->QueryInterface(IID_IMediaSeeking, (void**)&pSeeking);
    if (SUCCEEDED(hr)) {
        hr = pGraph->RenderFile(pszPath, nullptr);
        if (FAILED(hr)) DebugTrace(L"*** Failed(%08lx) in RenderFile(%ls)!\r\n", (unsigned long)hr, pszPath);
    }
    // Fixes the unit at 100 ns, so a 3 min file gives 1,800,000,000.
    if (SUCCEEDED(hr)) hr = pSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (SUCCEEDED(hr)) hr = pSeeking->GetDuration(pllDuration);
    // Every path lets both go: the lists probe each audio file, most of which may not render.
    Release(pSeeking);
    Release(pGraph);
    return hr;
}
