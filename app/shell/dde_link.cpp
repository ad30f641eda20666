/*
 * Carries a block of bytes from one process to another over DDE. The client's Connect opens a
 * conversation under agreed service, topic and item names, and Poke sends the bytes. On the other
 * side Start registers the service, and Callback passes pokes to OnPoke, which copies an accepted
 * one and sends it synchronously to the target window. The window's answer travels back as the
 * acknowledgement that PokeAcknowledged tests. DDE gives the callback no object pointer, so it
 * finds the server through a process-wide pointer that the constructor sets.
 */
#include "shell/dde_link.h"

#include "resource.h"
#include "shell/error_object.h"

#include <cwchar>
#include <new>
#include <vector>

namespace {

// The one server of the process, for the callback.
CDdeLinkServer* g_pServer = nullptr;

// Copies at most 255 characters; the 256th stays the zero that FillDdeNameBlock wrote beforehand,
// so a longer text is cut but still terminated.
void SetName(WCHAR (&field)[256], LPCWSTR text) { wcsncpy(field, text, 255); }

// DdeInitializeW needs a callback even for a client, but this client only waits for the results of
// its own transactions and has nothing to answer here.
HDDEDATA CALLBACK IgnoreAll(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

}  // namespace

void FillDdeNameBlock(tagDDENAMEBLOCK* pBlock)
{
    ::ZeroMemory(pBlock, sizeof *pBlock);
    CString title;
    title.LoadString(AFX_IDS_APP_TITLE);
    SetName(pBlock->szAppTitle, title);
    SetName(pBlock->szClassName, L"Platterforge Class");
    SetName(pBlock->szService, L"Platterforge Data Service");
    SetName(pBlock->szTopic, L"DDE Patam");
    SetName(pBlock->szItem, L"Param");
}

CString DdeCommandText(const void* pData, size_t cbData)
{
    if (!pData) return CString();
    const wchar_t* text = static_cast<const wchar_t*>(pData);
    // The size is tested before the character is read, so text without a terminator ends with the
    // block: 7 bytes give at most 3 characters.
    size_t n = 0;
    while (n < cbData / 2 && text[n]) ++n;
    return CString(text, (int)n);
}

// ---------------------------------------------------------------- client
CDdeLinkClient::CDdeLinkClient() { FillDdeNameBlock(&m_names); }

CDdeLinkClient::~CDdeLinkClient() { Disconnect(); }

DWORD CDdeLinkClient::Connect(const tagDDENAMEBLOCK& names)
{
    DWORD idInst = 0;
    if (::DdeInitializeW(&idInst, IgnoreAll, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) return 0;
    // Stored before the string handles are made: Disconnect does nothing while m_idInst is 0, and
    // the failure path below relies on it to free whatever was created.
    m_idInst = idInst;
    m_hszService = ::DdeCreateStringHandleW(idInst, names.szService, CP_WINUNICODE);
    m_hszTopic = ::DdeCreateStringHandleW(idInst, names.szTopic, CP_WINUNICODE);
    m_hszItem = ::DdeCreateStringHandleW(idInst, names.szItem, CP_WINUNICODE);
    if (m_hszService && m_hszTopic && m_hszItem) m_hConv = ::DdeConnect(idInst, m_hszService, m_hszTopic, nullptr);
    if (!m_hConv) {
        Disconnect();
        return 0;
    }
    m_names = names;
    return idInst;
}

HDDEDATA CDdeLinkClient::Poke(const void* pData, DWORD cbData, DWORD dwTimeoutMs, DWORD* pdwResult)
{
    if (pdwResult) *pdwResult = 0;
    if (m_hConv == reinterpret_cast<HCONV>(-1) && !m_hszItem)
        CErrorObject(ERRSRC_DDE_LINK, __LINE__, ERRCAT_BAD_HANDLE, CString(), 0, nullptr);
    if (!m_hConv || !m_hszItem || !pData) return nullptr;
    DWORD result = 0;
    // CF_TEXT is only a label here. The server's Callback ignores the format, and DdeCommandText
    // reads the bytes as 16-bit characters.
    HDDEDATA h = ::DdeClientTransaction(static_cast<LPBYTE>(const_cast<void*>(pData)), cbData, m_hConv, m_hszItem, CF_TEXT,
                                        XTYP_POKE, dwTimeoutMs, &result);
    if (pdwResult) *pdwResult = result;
    return h;
}

BOOL CDdeLinkClient::PokeAcknowledged(const void* pData, DWORD cbData, DWORD dwTimeoutMs)
{
    DWORD result = 0;
    // Both tests are needed: the transaction must have completed, and its status word must carry
    // DDE_FACK. A server's DDE_FNOTPROCESSED is 0 and so fails the second test.
    return Poke(pData, cbData, dwTimeoutMs, &result) != nullptr && (result & DDE_FACK) != 0;
}

void CDdeLinkClient::Disconnect()
{
    if (!m_idInst) return;
    if (m_hszService) ::DdeFreeStringHandle(m_idInst, m_hszService);
    if (m_hszTopic) ::DdeFreeStringHandle(m_idInst, m_hszTopic);
    if (m_hszItem) ::DdeFreeStringHandle(m_idInst, m_hszItem);
    m_hszService = m_hszTopic = m_hszItem = nullptr;
    if (m_hConv) ::DdeDisconnect(m_hConv);
    m_hConv = nullptr;
    ::DdeUninitialize(m_idInst);
    // Cleared last, so that a repeated call returns at the top; the destructor may therefore
    // follow an explicit Disconnect or a failed Connect.
    m_idInst = 0;
}

// ---------------------------------------------------------------- server
CDdeLinkServer::CDdeLinkServer()
{
    ::ZeroMemory(&m_names, sizeof m_names);
    g_pServer = this;
}

CDdeLinkServer::~CDdeLinkServer()
{
    Stop();
    // A server built later has replaced the pointer and must stay reachable, so it is cleared only
    // while it still points here.
    if (g_pServer == this) g_pServer = nullptr;
}

DWORD CDdeLinkServer::Start(const tagDDENAMEBLOCK& names, HWND hTarget)
{
    DWORD idInst = 0;
    if (::DdeInitializeW(&idInst, &CDdeLinkServer::Callback, CBF_SKIP_REGISTRATIONS, 0) != DMLERR_NO_ERROR) return 0;
    m_idInst = idInst;
    m_hszService = ::DdeCreateStringHandleW(idInst, names.szService, CP_WINUNICODE);
    m_hszTopic = ::DdeCreateStringHandleW(idInst, names.szTopic, CP_WINUNICODE);
    m_hszItem = ::DdeCreateStringHandleW(idInst, names.szItem, CP_WINUNICODE);
    if (!m_hszService || !m_hszTopic || !m_hszItem || !::DdeNameService(idInst, m_hszService, nullptr, DNS_REGISTER)) {
        // Some handles may exist already; Stop skips the null ones and ends the DDE instance,
        // which m_idInst must name by now.
        Stop();
        return 0;
    }
    m_names = names;
    m_hTarget = hTarget;
    return idInst;
}

void CDdeLinkServer::Stop()
{
    if (!m_idInst) return;
    if (m_hszService) ::DdeFreeStringHandle(m_idInst, m_hszService);
    if (m_hszTopic) ::DdeFreeStringHandle(m_idInst, m_hszTopic);
    if (m_hszItem) ::DdeFreeStringHandle(m_idInst, m_hszItem);
    m_hszService = m_hszTopic = m_hszItem = nullptr;
    ::DdeUninitialize(m_idInst);
    m_idInst = 0;
}

// Data handles passed in belong to the system, which frees them after the callback.
HDDEDATA CALLBACK CDdeLinkServer::Callback(UINT uType, UINT, HCONV, HSZ hsz1, HSZ hsz2, HDDEDATA hData, ULONG_PTR, ULONG_PTR)
{
    CDdeLinkServer* self = g_pServer;
    if (!self) return nullptr;
    // The return type is the same for every transaction, but its meaning is not: connect and
    // advise start answer with a BOOL, execute and poke with DDE status flags.
    switch (uType) {
    case XTYP_CONNECT:
        return reinterpret_cast<HDDEDATA>((ULONG_PTR)(self->IsTopic(hsz1) ? TRUE : FALSE));
    case XTYP_ADVSTART:
        return reinterpret_cast<HDDEDATA>((ULONG_PTR)(self->IsTopic(hsz1) && self->IsItem(hsz2) ? TRUE : FALSE));
    case XTYP_ADVSTOP:
    case XTYP_DISCONNECT:
        return reinterpret_cast<HDDEDATA>((ULONG_PTR)1);
    case XTYP_EXECUTE:
        // The command text itself is not used.
        return reinterpret_cast<HDDEDATA>((ULONG_PTR)(self->IsTopic(hsz1) ? DDE_FACK : DDE_FNOTPROCESSED));
    case XTYP_POKE:
        return self->OnPoke(hsz1, hsz2, hData);
    default:
        return nullptr;
    }
}

HDDEDATA CDdeLinkServer::OnPoke(HSZ hszTopic, HSZ hszItem, HDDEDATA hData)
{
    const HDDEDATA refused = reinterpret_cast<HDDEDATA>((ULONG_PTR)DDE_FNOTPROCESSED);
    // m_bBusy also guards against re-entry. If another poke arrives while the window is still
    // handling one, it is refused instead of replacing m_pPoke.
    if (!IsTopic(hszTopic) || !IsItem(hszItem) || m_bBusy) return refused;
    DWORD cb = 0;
    const BYTE* data = hData ? ::DdeAccessData(hData, &cb) : nullptr;
    if (!data) return refused;
    // Any client may poke: a size beyond any command line is refused before it is copied.
    if (cb > kMaxDdePoke) {
        ::DdeUnaccessData(hData);
        return refused;
    }
    // Two spare NUL bytes: the copy is never empty and always ends in a terminator.
    std::vector<BYTE> copy(data, data + cb);
    copy.resize(cb + 2, 0);
    ::DdeUnaccessData(hData);
    m_bBusy = TRUE;
    m_pPoke = copy.data();
    // The size as sent, without the two spare bytes: a poke of 10 bytes makes a copy of 12, and
    // the window is told 10.
    m_cbPoke = cb;
    // SendMessageW returns only after the window has answered, so the local copy outlives its use.
    // A posted message would leave the window with a dangling pointer.
    LRESULT answer = ::SendMessageW(m_hTarget, UWM_DDE_COMMAND, reinterpret_cast<WPARAM>(copy.data()), (LPARAM)cb);
    m_pPoke = nullptr;
    m_cbPoke = 0;
    m_bBusy = FALSE;
    // Only -1 refuses the poke; any other answer, 0 included, is acknowledged.
    return reinterpret_cast<HDDEDATA>((ULONG_PTR)(answer == -1 ? DDE_FNOTPROCESSED : DDE_FACK));
}
