// The hand-over of a second start's command line to the running instance over DDE: the
// client of the second start and the server of the running instance's main window.
#pragma once
#include "afxwin.h"

#include <ddeml.h>

#include "shell/window_messages.h"


// Pokes larger than this are refused: a command line holds at most 32,767 characters.
const DWORD kMaxDdePoke = 64 * 1024;

struct tagDDENAMEBLOCK {
    WCHAR szAppTitle[256];
    WCHAR szClassName[256];
    WCHAR szService[256];
    WCHAR szTopic[256];
    WCHAR szItem[256];
};
static_assert(sizeof(tagDDENAMEBLOCK) == 2560, "five names of 256 characters");

// Zero-fills the block and sets the names both ends use.
void FillDdeNameBlock(tagDDENAMEBLOCK* pBlock);

// The text of a poke: byte count / 2 characters, ending at the first NUL (an odd last byte is
// not part of it).
CString DdeCommandText(const void* pData, size_t cbData);

class CDdeLinkClient {
public:
    CDdeLinkClient();
    ~CDdeLinkClient();
    CDdeLinkClient(const CDdeLinkClient&) = delete;
    CDdeLinkClient& operator=(const CDdeLinkClient&) = delete;

    // The DDE instance id, 0 when no conversation could be started.
    DWORD Connect(const tagDDENAMEBLOCK& names);
    // The transaction's result (NULL without a conversation, an item or data); the result word
    // goes to *pdwResult when given.
    HDDEDATA Poke(const void* pData, DWORD cbData, DWORD dwTimeoutMs, DWORD* pdwResult = nullptr);
    // TRUE only when the server took the poke: a refused poke may still give a nonzero result.
    BOOL PokeAcknowledged(const void* pData, DWORD cbData, DWORD dwTimeoutMs);
    void Disconnect();

private:
    HSZ m_hszService = nullptr;
    HSZ m_hszTopic = nullptr;
    HSZ m_hszItem = nullptr;
    HCONV m_hConv = nullptr;
    DWORD m_idInst = 0;
    tagDDENAMEBLOCK m_names;
};

class CDdeLinkServer {
public:
    CDdeLinkServer();
    ~CDdeLinkServer();
    CDdeLinkServer(const CDdeLinkServer&) = delete;
    CDdeLinkServer& operator=(const CDdeLinkServer&) = delete;

    // Registers the service; each poke is then sent to hTarget as UWM_DDE_COMMAND. Returns the
    // DDE instance id, 0 on failure.
    DWORD Start(const tagDDENAMEBLOCK& names, HWND hTarget);
    void Stop();
    // While busy, pokes are refused (a command is running).
    void SetBusy(BOOL bBusy) { m_bBusy = bBusy; }
    BOOL IsBusy() const { return m_bBusy; }
    // The server's own copy of the poke it is handing to its window, and its size in bytes;
    // NULL and 0 between pokes. The window takes only this copy.
    const void* CurrentPoke() const { return m_pPoke; }
    DWORD CurrentPokeSize() const { return m_cbPoke; }

private:
    static HDDEDATA CALLBACK Callback(UINT uType, UINT uFmt, HCONV hConv, HSZ hsz1, HSZ hsz2, HDDEDATA hData,
                                      ULONG_PTR dwData1, ULONG_PTR dwData2);
    HDDEDATA OnPoke(HSZ hszTopic, HSZ hszItem, HDDEDATA hData);
    bool IsTopic(HSZ hsz) const { return m_hszTopic && ::DdeCmpStringHandles(hsz, m_hszTopic) == 0; }
    bool IsItem(HSZ hsz) const { return m_hszItem && ::DdeCmpStringHandles(hsz, m_hszItem) == 0; }

    volatile BOOL m_bBusy = FALSE;
    HSZ m_hszService = nullptr;
    HSZ m_hszTopic = nullptr;
    HSZ m_hszItem = nullptr;
    DWORD m_idInst = 0;
    tagDDENAMEBLOCK m_names;
    HWND m_hTarget = nullptr;
    const void* m_pPoke = nullptr;
    DWORD m_cbPoke = 0;
};
