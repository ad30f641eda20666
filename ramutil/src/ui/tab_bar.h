// The dark row of owner-drawn bitmap tabs above the pages.
#pragma once

#include "footer_button.h"
#include "ui/page_skin.h"

#include <vector>

namespace vorUiVistaTypeB {

class TabButton : public vorUiVista::FooterButton {
public:
    TabButton() = default;
    ~TabButton() override = default;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    // Only for its own item.
    void DrawItem(LPDRAWITEMSTRUCT lpDIS);
    void DrawCaption(LPDRAWITEMSTRUCT lpDIS) override;

    bool IsSelected() const { return m_bSelected != 0; }
    void SetSelected(bool on) { m_bSelected = on ? 1 : 0; }

protected:
    // Returns true when the focus moved on.
    bool OnSetFocus(HWND lost);

    BYTE m_bSelected = 0;
};

}  // namespace vorUiVistaTypeB

class TabBar {
public:
    TabBar() = default;
    ~TabBar() { Destroy(); }
    TabBar(const TabBar&) = delete;
    TabBar& operator=(const TabBar&) = delete;

    BOOL CreateBackground(HWND parent, HINSTANCE instance);
    // The new tab's id, or -1 when its window could not be made.
    int AddTab(int id, LPCWSTR caption);
    int Height() const;
    void Layout(int x);
    BOOL Select(int id);
    void DrawItem(LPDRAWITEMSTRUCT lpDIS);
    void Destroy();

    int Selected() const { return m_selected; }
    int Count() const { return m_count; }
    vorUiVistaTypeB::TabButton* Tab(int id) const;
    HWND Background() const { return m_background ? m_background->m_hWnd : nullptr; }
    // Tab width for the widest caption.
    static int WidthFor(int widestCaption) { return widestCaption > 79 ? widestCaption + 16 : 96; }

private:
    HWND m_hParent = nullptr;
    HINSTANCE m_hInstance = nullptr;
    int m_count = 0;
    int m_selected = -1;
    std::vector<vorUiVistaTypeB::TabButton*> m_tabs;
    vorUiVistaTypeB::TabButton* m_background = nullptr;
};
