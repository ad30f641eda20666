// Keeps AutoPlay off optical drives while the program runs: an object in the running-object
// table that the shell asks before it starts AutoPlay, and the window message it sends to the
// foreground window.
#pragma once
#include <windows.h>

#include <shobjidl.h>

// The AutoPlay content kinds cancelled on optical drives: autorun information up to video
// (0x2-0x200). Written out: the headers' ARCONTENT_MASK covers more kinds.
const DWORD kAutoPlayContentMask = 0x3FE;

// The class id under whose moniker the object is registered.
extern const CLSID CLSID_KelvasQueryCancelAutoplay;

// The registered message "QueryCancelAutoPlay"; 0 until RegisterQueryCancelAutoPlayMessage ran.
extern UINT g_uQueryCancelAutoPlayMsg;
UINT RegisterQueryCancelAutoPlayMessage();

class CQueryCancelAutoplay : public IQueryCancelAutoPlay {
public:
    explicit CQueryCancelAutoplay(DWORD dwContentMask) : m_dwContentMask(dwContentMask) {}
    CQueryCancelAutoplay(const CQueryCancelAutoplay&) = delete;
    CQueryCancelAutoplay& operator=(const CQueryCancelAutoplay&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // S_FALSE (cancel) for an optical drive and a content kind of the mask, else S_OK.
    STDMETHODIMP AllowAutoPlay(LPCWSTR pszPath, DWORD dwContentType, LPCWSTR pszLabel, DWORD dwSerialNumber) override;

    // Puts a new object into the running-object table under the class moniker of clsid; the
    // table keeps it alive until Revoke.
    static HRESULT Register(REFCLSID clsid, DWORD dwContentMask, DWORD* pdwCookie);
    static HRESULT Revoke(DWORD dwCookie);

private:
    virtual ~CQueryCancelAutoplay() = default;
    volatile LONG m_cRef = 1;
    DWORD m_dwContentMask;
};
