// Turns one WMA, MP3 or WAV file into a temporary CD-format WAV file through a DirectShow graph:
// reader, progress monitor, decoder, ACM Wrapper, WAV converter, File Writer. The owner polls
// the progress, takes the graph's events at its window and stops the graph.
#pragma once
#include "afxwin.h"

#include <dshow.h>

#include "jobs/filters/conversion_filters.h"

class CDirectShowFilter {
public:
    CDirectShowFilter();
    ~CDirectShowFilter();
    CDirectShowFilter(const CDirectShowFilter&) = delete;
    CDirectShowFilter& operator=(const CDirectShowFilter&) = delete;

    BOOL SetNotifyWindow(HWND hWnd, UINT nMessage);
    // The output file's long path, or empty on any failure (then no output file is left).
    CString ConvertToWav(LPCWSTR lpszSourcePath, LPCWSTR lpszOutputFolder);
    BOOL GetProgress(ULONG* pPosition);
    BOOL GetEvent(long* pEventCode, LONG_PTR* pParam1, LONG_PTR* pParam2, long nTimeoutMs);
    BOOL FreeEventParams(long nEventCode, LONG_PTR nParam1, LONG_PTR nParam2);
    BOOL StopGraph();

    // The audio type the decoder is chosen by (1 WMA, 2 WAV, 3 MP3).
    static HRESULT SelectDecorder(IGraphBuilder* pGraph, IBaseFilter** ppDecoder, int nAudioType);
    static HRESULT AddFilterByCLSID(IGraphBuilder* pGraph, REFCLSID clsid, LPCWSTR lpszName,
                                    IBaseFilter** ppFilter);
    static HRESULT GetUnconnectedPin(IBaseFilter* pFilter, PIN_DIRECTION direction, IPin** ppPin);
    static HRESULT ConnectPinToFilter(IGraphBuilder* pGraph, IPin* pOutput, IBaseFilter* pDownstream);
    static HRESULT ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pUpstream, IBaseFilter* pDownstream);

    LPCWSTR GetOutputPath() const { return m_szOutputPath; }

private:
    HRESULT ConnectAllFilters();
    HRESULT RemoveAllFilters();
    // The name for this conversion, reserved by creating the file; FALSE when none fits.
    BOOL ReserveOutputPath(const CString& strFolder);
    void DropOutputFile();

    IGraphBuilder* m_pGraph;
    IMediaControl* m_pControl;
    IMediaEventEx* m_pEvent;
    IConvertProgress* m_pProgress;
    BOOL m_bRunning;
    WCHAR m_szSourcePath[MAX_PATH];
    WCHAR m_szOutputPath[MAX_PATH];
    BOOL m_bBuilt;
};
