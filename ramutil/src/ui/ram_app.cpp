/*
 * Starts and ends the utility. Start-up first checks that no other copy holds the named mutex,
 * then fills the shared ids and DPI factors that the skin code reads, and runs the main dialog
 * modally. The mutex handle stays open until the program exits, since its existence is what a
 * second copy detects.
 */
#include "ui/ram_app.h"

#include "footer_button.h"
#include "ui/main_dlg.h"
#include "ui/page_skin.h"
#include "ui/ram_platform.h"
#include "ui/resource.h"

#include <commctrl.h>

CVorRamUtilApp::CVorRamUtilApp() : CWinApp(L"VorRamUtil") {}

void CVorRamUtilApp::SetUpSkin(HINSTANCE resources) {
    RamSkinIds& ids = GetRamSkin();
    ids.hInstance = resources;
    ids.captionStretch = IDB_CAPTION_STRETCH;
    ids.captionRight = IDB_CAPTION_RIGHT;
    ids.tabNormal = IDB_TAB_NORMAL;
    ids.tabHot = IDB_TAB_HOT;
    ids.tabSelected = IDB_TAB_SELECTED;
    FooterSkin.hInstance = resources;
    FooterSkin.nNormalBitmap = IDB_FOOTER_NORMAL;
    FooterSkin.nHotBitmap = IDB_FOOTER_HOT;
    FooterSkin.nPressedBitmap = IDB_FOOTER_PRESSED;
}

BOOL CVorRamUtilApp::CheckSingleInstance() {
    m_hMutex = ::CreateMutexW(nullptr, FALSE, L"Global\\VorRamUtil");
    // Read at once, before another call can change it: an existing mutex still gives a valid
    // handle, and only this code tells the two cases apart.
    DWORD error = ::GetLastError();
    if (m_hMutex && error != ERROR_ALREADY_EXISTS)
        return TRUE;
    if (m_hMutex) {
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
        // A Local name is seen in the same session only, so a copy in another session is detected
        // but not brought forward.
        HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\VORANTE DVD-RAM Utility(HWND)");
        if (mapping) {
            if (const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4)) {
                HWND window = reinterpret_cast<HWND>(UINT_PTR(*static_cast<const volatile DWORD*>(view)));
                ::UnmapViewOfFile(view);
                if (window && ::IsWindow(window))
                    ::SetForegroundWindow(window);
            }
            ::CloseHandle(mapping);
        }
        return FALSE;
    }
    if (error == ERROR_ACCESS_DENIED) {
        RamMessageBox(nullptr, IDS_OTHER_USER, MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    return TRUE;  // no mutex, but nothing stops this copy
}

BOOL CVorRamUtilApp::InitInstance() {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    CWinApp::InitInstance();
    AfxEnableControlContainer();
    if (!CheckSingleInstance())
        return FALSE;
    SetUpSkin(AfxGetResourceHandle() ? AfxGetResourceHandle() : m_hInstance);
    ComputeRamDpi();
    CVorRamUtilDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    // FALSE ends the program without a message loop; the dialog has run its own.
    return FALSE;
}

int CVorRamUtilApp::ExitInstance() {
    if (m_hMutex) {
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
    return CWinApp::ExitInstance();
}
