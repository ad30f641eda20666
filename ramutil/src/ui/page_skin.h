// The utility's own look: the bitmap strip below the main dialog's title bar, and each page's
// header (in its non-client area), white body and bottom band.
#pragma once

#include "afxwin.h"

#include <utility>
#include <vector>

// Bitmap ids of the caption strip and the tabs, and the module that holds them.
struct RamSkinIds {
    HINSTANCE hInstance = nullptr;
    UINT captionStretch = 0, captionRight = 0;
    UINT tabNormal = 0, tabHot = 0, tabSelected = 0;
};
RamSkinIds& GetRamSkin();
// Height of a skin bitmap; 0 when it cannot be loaded.
int SkinBitmapHeight(UINT id);

namespace skincolour {
constexpr COLORREF kHeader = 0xE3EAE9;
constexpr COLORREF kBody = 0xFFFFFF;
constexpr COLORREF kBand = 0xD5DFDE;
constexpr COLORREF kDarkLine = 0x9C9C9C;
constexpr COLORREF kLightLine = 0xD5DFDE;
constexpr COLORREF kSeparator = 0xB7C6C5;
constexpr COLORREF kTitle = 0x333333;
constexpr COLORREF kLabel = 0x444444;
constexpr COLORREF kSwitchLabel = 0x5C3D3D;
constexpr COLORREF kTabRow = 0x3A3A3A;
constexpr COLORREF kTabDisabled = 0x678986;
}  // namespace skincolour

class CaptionStrip {
public:
    CaptionStrip() = default;
    ~CaptionStrip();
    CaptionStrip(const CaptionStrip&) = delete;
    CaptionStrip& operator=(const CaptionStrip&) = delete;

    void SetUp(HWND window);
    // After the default WM_NCCALCSIZE: the client area starts below the strip.
    void AfterNcCalcSize(WPARAM wParam, LPARAM lParam);
    void Draw();
    int Height() const { return m_height; }

private:
    HWND m_hWnd = nullptr;
    int m_rightWidth = 0;
    int m_height = 0;
    HBITMAP m_stretch = nullptr;
    HBITMAP m_right = nullptr;
};

struct SkinPanel {
    explicit SkinPanel(COLORREF colour);
    ~SkinPanel();
    SkinPanel(const SkinPanel&) = delete;
    SkinPanel& operator=(const SkinPanel&) = delete;
    bool Holds(UINT id) const;
    bool ColourOf(UINT id, COLORREF* colour) const;

    RECT rect{};
    COLORREF colour;
    HBRUSH brush = nullptr;
    std::vector<UINT> controls;
    std::vector<std::pair<UINT, COLORREF>> coloured;
};

struct HeaderPanel : SkinPanel {
    HeaderPanel() : SkinPanel(skincolour::kHeader) {}
    ~HeaderPanel();
    HICON icon = nullptr;
    CString title, description;
    HFONT titleFont = nullptr, descriptionFont = nullptr;
    POINT titlePosition{};
    RECT descriptionRect{};
    int height = 0;
};

struct BodyPanel : SkinPanel {
    BodyPanel() : SkinPanel(skincolour::kBody) {}
    ~BodyPanel();
    HFONT labelFont = nullptr;
    std::vector<int> separators;
};

class PageSkin {
public:
    PageSkin() : m_band(skincolour::kBand) {}

    void Attach(HWND page) { m_hWnd = page; }
    // Panels from the page's client rectangle, fonts, and the header; the page grows by the
    // header's height.
    void SetUp(HICON icon, LPCWSTR title, LPCWSTR description);
    void AddBodyLabel(UINT id, COLORREF colour = skincolour::kLabel);
    void AddBodyControl(UINT id);
    void AddColoured(UINT id, COLORREF colour);
    void AddSeparator(int y) { m_body.separators.push_back(y); }
    void SetBottomBand(UINT buttonId);

    void AfterNcCalcSize(WPARAM wParam, LPARAM lParam);
    void OnNcPaint();
    void OnPaint(HDC dc);
    // framework: the framework's own answer, kept for controls on no panel.
    HBRUSH OnCtlColor(HDC dc, HWND control, HBRUSH framework);

    const HeaderPanel& header() const { return m_header; }
    const BodyPanel& body() const { return m_body; }
    const SkinPanel& band() const { return m_band; }

private:
    void Layout();
    void MakeFonts();
    void SetUpHeader(HICON icon, LPCWSTR title, LPCWSTR description);
    void DrawHeader(HDC dc);
    HFONT PointFont(int points, int weight) const;

    HWND m_hWnd = nullptr;
    HeaderPanel m_header;
    BodyPanel m_body;
    SkinPanel m_band;
};
