// The preview's DirectShow graph: plays one audio file for the tool bar, moves its position
// slider, seeks by it, mutes by the graph's volume; and a stand-alone duration probe the lists use.
#pragma once
#include "afxwin.h"
#include "afxcmn.h"

// The interfaces by name only: the DirectShow headers bring the safe-string deprecations with them,
// and every file that sees the tool bar sees this one.
struct IGraphBuilder;
struct IMediaSeeking;
struct IMediaControl;
struct IMediaEventEx;
struct IMediaPosition;
struct IBasicAudio;
struct IBaseFilter;

class CMyDirectShow {
public:
    CMyDirectShow();
    ~CMyDirectShow();

    HRESULT CreateGraph();
    HRESULT ReleaseGraph(CWnd* pOwner, int* pPlayState);
    void ResetGraph(CWnd* pOwner, int* pPlayState);
    HRESULT PrepareMedia(CWnd* pOwner, LPCWSTR pszPath);
    HRESULT RenderWindowsMediaFile(LPCWSTR pszPath);
    HRESULT OnPlay(CWnd* pOwner, int* pPlayState);
    HRESULT Run(CWnd* pOwner, int* pPlayState);
    HRESULT Pause(CWnd* pOwner, int* pPlayState);
    HRESULT Stop(CWnd* pOwner, int* pPlayState);
    HRESULT Rewind(CWnd* pOwner, int* pPlayState, CSliderCtrl* pSlider);
    HRESULT Mute(CWnd* pOwner);
    HRESULT Unmute();
    HRESULT InitSlider(CSliderCtrl* pSlider);
    HRESULT OnTimer(CSliderCtrl* pSlider);
    HRESULT Seek(UINT nCode, CSliderCtrl* pSlider);
    void StartPositionTimer(CWnd* pOwner);
    void KillPositionTimer(CWnd* pOwner);
    BOOL SetNotifyWindow(HWND hWnd, UINT nMessage);
    BOOL GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long lTimeoutMs);
    BOOL FreeEventParams(long lEventCode, LONG_PTR lParam1, LONG_PTR lParam2);

    static BOOL IsWindowsMediaFile(LPCWSTR pszPath);
    static HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** ppFilter);
    static HRESULT RenderOutputPins(IGraphBuilder* pGraph, IBaseFilter* pFilter);
    // Duration in 100-ns units through a graph of its own; the object's graph is not touched.
    static HRESULT GetPlaybackTime(LONGLONG* pllDuration, LPCWSTR pszPath);
    static void DebugTrace(LPCWSTR pszFormat, ...);

    BOOL IsReady() const { return m_bReady; }
    IGraphBuilder* Graph() const { return m_pGB; }
    LONGLONG Duration() const { return m_llDuration; }
    UINT_PTR PositionTimer() const { return m_nTimer; }

    IGraphBuilder* m_pGB = nullptr;
    IMediaSeeking* m_pSeeking = nullptr;
    IMediaControl* m_pControl = nullptr;
    IMediaEventEx* m_pEvent = nullptr;
    IMediaPosition* m_pPosition = nullptr;
    IBasicAudio* m_pBA = nullptr;
    UINT_PTR m_nTimer = 0;
    LONGLONG m_llDuration = 0;
    long m_lSavedVolume = 0;
    BOOL m_bReady = FALSE;
};
