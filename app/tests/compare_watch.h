// What the verify dialog (214) shows: every text its source and target lines get, as the
// compare thread sends them, in order. The two lines are subclassed as this thread creates them,
// so nothing is missed however fast the walk runs.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class CompareWatch {
public:
    CompareWatch();
    ~CompareWatch();
    CompareWatch(const CompareWatch&) = delete;
    CompareWatch& operator=(const CompareWatch&) = delete;

    // (source, target) of each file compared, in the order shown.
    std::vector<std::pair<std::wstring, std::wstring>> Files() const;
    HWND dialog() const { return dialog_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK LineProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HHOOK hook_ = nullptr;
    HWND dialog_ = nullptr;
    std::vector<std::wstring> sources_, targets_;
};

// Whether each static text of the dialog fits its control as drawn in the control's font;
// the texts that do not are returned.
std::vector<std::wstring> ClippedTexts(HWND dialog);
