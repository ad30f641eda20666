/*
 * Builds a DirectShow graph for one audio file, starts it and takes it apart again. ConvertToWav
 * reserves the output file, lets ConnectAllFilters join the filters and returns once the graph has
 * started, while the conversion runs on. The owner then follows it through GetEvent and
 * GetProgress and calls StopGraph, which empties the graph and closes the output. m_bBuilt and
 * m_bRunning record how far this has come and decide what the later calls may do. COM must be
 * initialised on the thread before an object is constructed.
 */
#include "jobs/directshow_filter.h"

#include <dmodshow.h>

#include "jobs/temp_wav_name.h"
#include "shell/error_object.h"
#include "shell/general_util.h"
#include "shell/os_version.h"

namespace {

const CLSID kWaveParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
const CLSID kMpegLayer3Decoder = {0x38be3000, 0xdbf4, 0x11d0, {0x86, 0x0e, 0x00, 0xa0, 0x24, 0xcf, 0xef, 0x6d}};
const CLSID kWmaDecoderDmo = {0x2eeb4adf, 0x4578, 0x4d10, {0xbc, 0xa7, 0xbb, 0x95, 0x5f, 0x56, 0x32, 0x0a}};
const CLSID kMp3DecoderDmo = {0xbbeea841, 0x0a63, 0x4f52, {0xa7, 0xab, 0xa9, 0xb3, 0xa8, 0x4e, 0xd3, 0x8a}};
const CLSID kDmoWrapperFilter = {0x94297043, 0xbd82, 0x4dfd, {0xb0, 0xde, 0x81, 0x77, 0x73, 0x9c, 0x6d, 0x20}};
const IID kIDMOWrapperFilter = {0x52d6f586, 0x9f0f, 0x4824, {0x8f, 0xc8, 0xe3, 0x2c, 0xa0, 0x49, 0x30, 0xc2}};
const GUID kAudioDecoderCategory = {0x57f2db8b, 0xe6bb, 0x4513, {0x9d, 0x43, 0xdc, 0xd2, 0xa6, 0x59, 0x31, 0x25}};

// These must match the results of CGeneralUtil::AudioFileType, which are compared with them
// directly.
enum { kTypeWma = 1, kTypeWav = 2, kTypeMp3 = 3 };

void Report(int line)
{
    CErrorObject(ERRSRC_DIRECTSHOW_FILTER, line, ERRCAT_API, CString(), ::GetLastError(), nullptr);
}

// Taking the pointer by reference lets it be cleared, so a second call does nothing.
// ConnectAllFilters depends on null being accepted for filters it never reached.
template <class T>
void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Folders count as taken too. The answer is only a first test: CREATE_NEW in ReserveOutputPath
// decides.
bool PathTaken(const CString& path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Windows Vista and later decode MP3 through the DMO; before, through the DirectShow decoder.
bool UseMp3Dmo()
{
    // The structure size has to be set before the query. If the version cannot be read, the
    // DirectShow decoder is chosen.
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    return ReadOsVersion(version) && version.dwMajorVersion >= 6;
}

// A DMO is not a filter itself, so the wrapper filter hosts it. On success the caller owns one
// reference besides the graph's own; on failure *ppFilter is left untouched.
HRESULT AddDmoDecoder(IGraphBuilder* pGraph, REFCLSID dmo, LPCWSTR lpszName, IBaseFilter** ppFilter)
{
    IBaseFilter* filter = nullptr;
    HRESULT hr = ::CoCreateInstance(kDmoWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    IDMOWrapperFilter* wrapper = nullptr;
    hr = filter->QueryInterface(kIDMOWrapperFilter, reinterpret_cast<void**>(&wrapper));
    if (SUCCEEDED(hr)) {
        // Init has to come before the filter is connected, since the wrapper takes its pins from
        // the DMO it hosts.
        hr = wrapper->Init(dmo, kAudioDecoderCategory);
        wrapper->Release();
    }
    if (SUCCEEDED(hr))
        hr = pGraph->AddFilter(filter, lpszName);
    if (FAILED(hr)) {
        filter->Release();
        return hr;
    }
    *ppFilter = filter;
    return hr;
}

}  // namespace

// A constructor cannot return a failure, so an interface that was not obtained stays null and the
// methods test for it.
CDirectShowFilter::CDirectShowFilter()
    : m_pGraph(nullptr), m_pControl(nullptr), m_pEvent(nullptr), m_pProgress(nullptr), m_bRunning(FALSE),
      m_szSourcePath(), m_szOutputPath(), m_bBuilt(FALSE)
{
    if (FAILED(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraph))))
        return;
    if (FAILED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl))))
        return;
    m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pEvent));
}

CDirectShowFilter::~CDirectShowFilter()
{
    // The interfaces queried from the graph go first, the graph itself last.
    SafeRelease(m_pControl);
    SafeRelease(m_pEvent);
    SafeRelease(m_pProgress);
    SafeRelease(m_pGraph);
}

BOOL CDirectShowFilter::SetNotifyWindow(HWND hWnd, UINT nMessage)
{
    if (!hWnd) {
        Report(__LINE__);
        return FALSE;
    }
    // The window is sent nMessage when an event is queued; the event itself has to be fetched
    // through GetEvent. The final 0 is the value delivered as lParam.
    return m_pEvent && SUCCEEDED(m_pEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(hWnd), nMessage, 0));
}

BOOL CDirectShowFilter::ReserveOutputPath(const CString& strFolder)
{
    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    // Conversions started within one second would otherwise share a name, and with it a file.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // PathTaken lets the name maker pass over names already present in the folder.
        const CString name = MakeTempWavName(strFolder, now, PathTaken);
        if (name.IsEmpty())
            return FALSE;
        // CREATE_NEW fails if the file exists, so testing and claiming the name are one step and
        // two conversions cannot both get it. The handle is closed at once, leaving the empty file
        // as the reservation for the File Writer.
        HANDLE file = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            wcscpy_s(m_szOutputPath, name);
            return TRUE;
        }
        // Only a name lost to someone else is worth another of the eight attempts; an error such
        // as a missing folder would just repeat.
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return FALSE;
    }
    return FALSE;
}

// Deletes the reserved file and clears the path, so GetOutputPath no longer names it. With an
// empty path nothing is deleted.
void CDirectShowFilter::DropOutputFile()
{
    if (m_szOutputPath[0])
        ::DeleteFileW(m_szOutputPath);
    m_szOutputPath[0] = 0;
}

CString CDirectShowFilter::ConvertToWav(LPCWSTR lpszSourcePath, LPCWSTR lpszOutputFolder)
{
    if (!lpszSourcePath || !lpszOutputFolder) {
        Report(__LINE__);
        return CString();
    }
    // The graph keeps the path in a buffer of MAX_PATH characters.
    if (wcsnlen(lpszSourcePath, MAX_PATH) >= MAX_PATH)
        return CString();
    wcscpy_s(m_szSourcePath, lpszSourcePath);

    CString folder;
    // The item list serves only as a test that the shell can resolve the folder; if it cannot, the
    // system's temporary folder is used instead.
    ITEMIDLIST* pidl = PathToItemIdList(lpszOutputFolder);
    if (pidl) {
        ::CoTaskMemFree(pidl);
        folder = lpszOutputFolder;
        if (folder[folder.GetLength() - 1] != L'\\')
            folder += L'\\';
    } else {
        WCHAR temp[MAX_PATH] = {};
        const DWORD length = ::GetTempPathW(MAX_PATH, temp);
        // A length of MAX_PATH or more is the size that would be needed, which means the buffer
        // was not filled.
        if (length == 0 || length >= MAX_PATH)
            return CString();
        // GetTempPathW already ends its result with a backslash.
        folder = temp;
    }

    const int type = CGeneralUtil().AudioFileType(m_szSourcePath);
    if (type != kTypeWma && type != kTypeWav && type != kTypeMp3)
        return CString();  // nothing to convert: no file is made
    if (!ReserveOutputPath(folder))
        return CString();

    const HRESULT built = ConnectAllFilters();
    // S_FALSE stands for an unsupported type and would pass a SUCCEEDED test, hence the comparison
    // with S_OK.
    if (built != S_OK || !m_pControl) {
        if (built == S_OK)
            Report(__LINE__);
        DropOutputFile();
        return CString();
    }
    // Run does not wait for the conversion. It may return S_FALSE while filters are still
    // starting, which counts as running.
    const HRESULT ran = m_pControl->Run();
    m_bRunning = SUCCEEDED(ran);
    if (FAILED(ran)) {
        // A graph that did not start never completes: nothing of it may stay behind.
        m_pControl->Stop();
        // The filters have to go before the file is deleted, because the File Writer can hold it
        // open.
        RemoveAllFilters();
        DropOutputFile();
        return CString();
    }
    // GetLongPathNameW needs an existing path, which the reserved file provides; a temporary
    // folder may be given with short 8.3 names.
    WCHAR longPath[MAX_PATH] = {};
    const DWORD length = ::GetLongPathNameW(m_szOutputPath, longPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return CString();
    return CString(longPath);
}

BOOL CDirectShowFilter::GetProgress(ULONG* pPosition)
{
    // Polling before a graph is built or after StopGraph gives a plain FALSE without an error
    // report.
    if (!m_bBuilt)
        return FALSE;
    if (!pPosition || !m_pProgress) {
        Report(__LINE__);
        return FALSE;
    }
    return SUCCEEDED(m_pProgress->GetPosition(pPosition));
}

BOOL CDirectShowFilter::GetEvent(long* pEventCode, LONG_PTR* pParam1, LONG_PTR* pParam2, long nTimeoutMs)
{
    if (!pEventCode || !pParam1 || !pParam2 || !m_pEvent) {
        Report(__LINE__);
        return FALSE;
    }
    // Waits up to nTimeoutMs for an event and gives FALSE if none came. After each TRUE the caller
    // must pass the three values to FreeEventParams, since they may carry strings or references.
    return m_pEvent->GetEvent(pEventCode, pParam1, pParam2, nTimeoutMs) == S_OK;
}

BOOL CDirectShowFilter::FreeEventParams(long nEventCode, LONG_PTR nParam1, LONG_PTR nParam2)
{
    if (!m_pEvent) {
        Report(__LINE__);
        return FALSE;
    }
    return SUCCEEDED(m_pEvent->FreeEventParams(nEventCode, nParam1, nParam2));
}

BOOL CDirectShowFilter::StopGraph()
{
    if (!m_bBuilt)
        return FALSE;
    // A graph that is built but not running counts as stopped already, and its filters stay in
    // place.
    if (!m_bRunning)
        return TRUE;
    if (!m_pControl) {
        Report(__LINE__);
        return FALSE;
    }
    const HRESULT stopped = m_pControl->Stop();
    // A failed Stop leaves the running flag set. RemoveAllFilters clears m_bBuilt in any case once
    // it gets past its pointer check, so a further StopGraph then returns FALSE.
    m_bRunning = FAILED(stopped);
    // Removing the File Writer closes the output file.
    const HRESULT removed = RemoveAllFilters();
    return SUCCEEDED(stopped) && SUCCEEDED(removed);
}

// The graph takes its own reference in AddFilter, and the one from creation passes to the caller,
// who must release it. *ppFilter is written only on success.
HRESULT CDirectShowFilter::AddFilterByCLSID(IGraphBuilder* pGraph, REFCLSID clsid, LPCWSTR lpszName,
                                            IBaseFilter** ppFilter)
{
    if (!pGraph || !lpszName || !ppFilter) {
        Report(__LINE__);
        return E_POINTER;
    }
    IBaseFilter* filter = nullptr;
    HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    hr = pGraph->AddFilter(filter, lpszName);
    if (FAILED(hr)) {
        filter->Release();
        return hr;
    }
    *ppFilter = filter;
    return hr;
}

HRESULT CDirectShowFilter::SelectDecorder(IGraphBuilder* pGraph, IBaseFilter** ppDecoder, int nAudioType)
{
    if (!pGraph || !ppDecoder) {
        Report(__LINE__);
        return E_POINTER;
    }
    switch (nAudioType) {
    case kTypeWma:
        return AddDmoDecoder(pGraph, kWmaDecoderDmo, L"WMAudio Decoder DMO", ppDecoder);
    case kTypeWav:
        // For WAV this is a parser that splits the file, not a decoder; ConnectAllFilters
        // therefore places it before the progress monitor, and the decoders after it.
        return AddFilterByCLSID(pGraph, kWaveParser, L"Wave Parser", ppDecoder);
    case kTypeMp3:
        if (UseMp3Dmo())
            return AddDmoDecoder(pGraph, kMp3DecoderDmo, L"MP3 Decoder DMO", ppDecoder);
        return AddFilterByCLSID(pGraph, kMpegLayer3Decoder, L"MPEG Layer-3 Decoder", ppDecoder);
    default:
        return E_FAIL;
    }
}

// Gives the first pin of the wanted direction that has no partner, with a reference the caller
// must release. If there is none, the result is E_FAIL and *ppPin is null.
HRESULT CDirectShowFilter::GetUnconnectedPin(IBaseFilter* pFilter, PIN_DIRECTION direction, IPin** ppPin)
{
    if (!pFilter || !ppPin) {
        Report(__LINE__);
        return E_POINTER;
    }
    *ppPin = nullptr;
    IEnumPins* pins = nullptr;
    HRESULT hr = pFilter->EnumPins(&pins);
    if (FAILED(hr))
        return hr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction) {
            IPin* partner = nullptr;
            // ConnectedTo fails on a free pin, so here failure is the hit. On success it hands out
            // a reference to the partner, which has to be released.
            if (FAILED(pin->ConnectedTo(&partner))) {
                // The pin is not released on this path, as its reference goes to the caller.
                pins->Release();
                *ppPin = pin;
                return S_OK;
            }
            partner->Release();
        }
        pin->Release();
    }
    pins->Release();
    return E_FAIL;
}

HRESULT CDirectShowFilter::ConnectPinToFilter(IGraphBuilder* pGraph, IPin* pOutput, IBaseFilter* pDownstream)
{
    if (!pGraph || !pOutput || !pDownstream) {
        Report(__LINE__);
        return E_POINTER;
    }
    IPin* input = nullptr;
    HRESULT hr = GetUnconnectedPin(pDownstream, PINDIR_INPUT, &input);
    if (FAILED(hr))
        return hr;
    // Connect may put further filters between the two pins if they do not fit directly.
    // RemoveAllFilters finds those too, because it asks the graph instead of keeping a list.
    hr = pGraph->Connect(pOutput, input);
    input->Release();
    return hr;
}

HRESULT CDirectShowFilter::ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pUpstream, IBaseFilter* pDownstream)
{
    if (!pGraph || !pUpstream || !pDownstream) {
        Report(__LINE__);
        return E_POINTER;
    }
    IPin* output = nullptr;
    HRESULT hr = GetUnconnectedPin(pUpstream, PINDIR_OUTPUT, &output);
    if (FAILED(hr))
        return hr;
    hr = ConnectPinToFilter(pGraph, output, pDownstream);
    output->Release();
    return hr;
}

// WAV runs source, parser, monitor, ACM Wrapper, converter, writer; WMA and MP3 run reader,
// monitor, decoder, ACM Wrapper, converter, writer. After the first failure hr makes the remaining
// steps fall through to the releases at the end.
HRESULT CDirectShowFilter::ConnectAllFilters()
{
    if (!m_pGraph) {
        Report(__LINE__);
        return E_POINTER;
    }
    const int type = CGeneralUtil().AudioFileType(m_szSourcePath);
    if (type != kTypeWma && type != kTypeWav && type != kTypeMp3)
        return S_FALSE;

    IBaseFilter* source = nullptr;
    IBaseFilter* parser = nullptr;
    IBaseFilter* monitor = nullptr;
    IBaseFilter* decoder = nullptr;
    IBaseFilter* acm = nullptr;
    IBaseFilter* converter = nullptr;
    IBaseFilter* writer = nullptr;
    IFileSourceFilter* load = nullptr;
    IFileSinkFilter* sink = nullptr;
    // Borrowed pointer to the end of the chain so far. It holds no reference and must not be
    // released.
    IBaseFilter* last = nullptr;

    HRESULT hr;
    if (type == kTypeWav)
        hr = AddFilterByCLSID(m_pGraph, CLSID_AsyncReader, L"File Source (Async) Filter", &source);
    else
        hr = AddFilterByCLSID(m_pGraph, CLSID_WMAsfReader, L"WM ASF Reader", &source);
    if (SUCCEEDED(hr))
        hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
    // The file is loaded before anything is connected, since the source offers its output pin only
    // for a loaded file.
    if (SUCCEEDED(hr))
        hr = load->Load(m_szSourcePath, nullptr);
    last = source;
    if (SUCCEEDED(hr) && type == kTypeWav) {
        hr = SelectDecorder(m_pGraph, &parser, type);
        if (SUCCEEDED(hr))
            hr = ConnectFilters(m_pGraph, source, parser);
        last = parser;
    }
    if (SUCCEEDED(hr))
        hr = AddFilterByCLSID(m_pGraph, CLSID_VorProgressMonitor, L"VORANTE Progress Monitor", &monitor);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(m_pGraph, last, monitor);
    if (SUCCEEDED(hr)) {
        // The interface of an earlier conversion is given up first. If the new monitor does not
        // supply one, the conversion still goes on and GetProgress returns FALSE.
        SafeRelease(m_pProgress);
        monitor->QueryInterface(IID_IConvertProgress, reinterpret_cast<void**>(&m_pProgress));
        last = monitor;
    }
    if (SUCCEEDED(hr) && type != kTypeWav) {
        hr = SelectDecorder(m_pGraph, &decoder, type);
        if (SUCCEEDED(hr))
            hr = ConnectFilters(m_pGraph, monitor, decoder);
        last = decoder;
    }
    if (SUCCEEDED(hr))
        hr = AddFilterByCLSID(m_pGraph, CLSID_ACMWrapper, L"ACM Wrapper", &acm);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(m_pGraph, last, acm);
    if (SUCCEEDED(hr))
        hr = AddFilterByCLSID(m_pGraph, CLSID_VorWavConverter, L"VORANTE WAV Converter", &converter);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(m_pGraph, acm, converter);
    if (SUCCEEDED(hr))
        hr = AddFilterByCLSID(m_pGraph, CLSID_FileWriter, L"File Writer", &writer);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(m_pGraph, converter, writer);
    if (SUCCEEDED(hr))
        hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
    // The File Writer needs its file name before the graph runs; it is the name already reserved.
    if (SUCCEEDED(hr))
        hr = sink->SetFileName(m_szOutputPath, nullptr);
    if (SUCCEEDED(hr)) {
        m_bBuilt = TRUE;
        // Connecting can end in other success codes, and ConvertToWav accepts only S_OK.
        hr = S_OK;
    }

    // These are only the local references: filters added to the graph live on through its own. The
    // releases serve success and failure alike.
    SafeRelease(sink);
    SafeRelease(load);
    SafeRelease(writer);
    SafeRelease(converter);
    SafeRelease(acm);
    SafeRelease(decoder);
    SafeRelease(monitor);
    SafeRelease(parser);
    SafeRelease(source);
    return hr;
}

HRESULT CDirectShowFilter::RemoveAllFilters()
{
    if (!m_pControl || !m_pGraph) {
        Report(__LINE__);
        return E_NOINTERFACE;
    }
    // Streaming has to end before filters are taken out. After StopGraph this is a second Stop,
    // which does no harm.
    m_pControl->Stop();
    IEnumFilters* filters = nullptr;
    const HRESULT hr = m_pGraph->EnumFilters(&filters);
    if (SUCCEEDED(hr)) {
        IBaseFilter* filter = nullptr;
        // After each Reset, Next gives the first filter still present, so the loop ends when the
        // graph is empty.
        while (filters->Next(1, &filter, nullptr) == S_OK) {
            m_pGraph->RemoveFilter(filter);
            // The removal invalidates the enumeration.
            filters->Reset();
            filter->Release();
        }
        filters->Release();
    }
    // Cleared even when the enumeration failed, so GetProgress and StopGraph no longer treat the
    // graph as usable.
    m_bBuilt = FALSE;
    return hr;
}
