// The utility's main dialog: caption strip, tab row, the two pages and the footer with Close.
// It starts the pages' worker, keeps their retry timer, follows media changes of the current
// drive and refuses suspend and shutdown while a disc is being changed.
#pragma once

#include "afxwin.h"
#include "footer_button.h"
#include "ui/format_page.h"
#include "ui/page_skin.h"
#include "ui/tab_bar.h"
#include "ui/write_protect_page.h"

#include <shlobj.h>

#include <atomic>
#include <mutex>

constexpr UINT UWM_RAM_SHELL_CHANGE = 0x8010;
constexpr UINT_PTR IDT_STATUS_RETRY = 1;
constexpr LONG kRamShellEvents = SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED | SHCNE_DRIVEREMOVED | SHCNE_UPDATEDIR;

// The warning shown when a power request is refused, on a thread of its own so that the
// request is answered at once; one box at a time.
class PowerMessageBox {
public:
    PowerMessageBox() = default;
    ~PowerMessageBox();
    PowerMessageBox(const PowerMessageBox&) = delete;
    PowerMessageBox& operator=(const PowerMessageBox&) = delete;

    void Show(HWND owner, LPCWSTR caption);
    bool IsShown() const;

private:
    static DWORD WINAPI Run(LPVOID self);
    mutable std::mutex m_lock;
    HANDLE m_hThread = nullptr;
    HWND m_hOwner = nullptr;
    UINT m_nType = 0;
    CString m_text, m_caption;
};

class CVorRamUtilDlg : public CDialog {
public:
    enum { IDD = 102 };
    explicit CVorRamUtilDlg(CWnd* pParent = nullptr);
    ~CVorRamUtilDlg() override;

    // Services to the pages.
    BOOL StartWorker(LPTHREAD_START_ROUTINE procedure, CVorRamUtilChildDlg* page);
    bool IsWorkerRunning() const { return m_hWorker.load() != nullptr; }
    // The worker's last acts: withdraw the shutdown-block reason and clear the mark.
    void WorkerFinished();
    void SetFormatRunning(bool on) { m_bFormatRunning = on ? TRUE : FALSE; }
    bool IsFormatRunning() const { return m_bFormatRunning != FALSE; }
    void StartRetryTimer();
    void StopRetryTimer();
    UINT_PTR RetryTimer() const { return m_nRetryTimer; }
    // Close, the tabs and the system menu's Close.
    void EnableMainControls(bool enable);

    // A shell change notice, already unlocked from the shell's block.
    void OnShellChange(LONG event, PCIDLIST_ABSOLUTE pidl);
    void SwitchTab(int id);

    CVorRamUtilChildDlg* CurrentPage() const { return m_pCurrentPage; }
    CVorPfDlg& FormatPage() { return m_formatPage; }
    CVorWpDlg& WriteProtectPage() { return m_wpPage; }
    TabBar& Tabs() { return m_tabBar; }
    const CaptionStrip& Strip() const { return m_captionStrip; }
    PowerMessageBox& PowerBox() { return m_powerBox; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    LRESULT OnShellChangeMessage(WPARAM wParam, LPARAM lParam);
    void PaintMinimised();

    CaptionStrip m_captionStrip;
    vorUiVista::FooterButton m_closeButton;
    vorUiVista::FooterButton m_blankButton;
    FooterBar m_footer;
    TabBar m_tabBar;
    CVorRamUtilChildDlg* m_pCurrentPage = nullptr;
    CVorPfDlg m_formatPage;
    CVorWpDlg m_wpPage;
    ULONG m_nNotifyId = 0;
    std::atomic<HANDLE> m_hWorker{nullptr};
    UINT_PTR m_nRetryTimer = 0;
    volatile BOOL m_bFormatRunning = FALSE;
    PowerMessageBox m_powerBox;
    HICON m_hIcon = nullptr;
};

// Runs a page's message box through the framework's seam, with the utility's caption.
int RamMessageBox(HWND owner, UINT textId, UINT type, const CString* formatted = nullptr);
CString RamString(UINT id);
