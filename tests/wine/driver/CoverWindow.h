#pragma once
// A plain window of the driver's own, put over another window the way a
// player drags another program over it, and taken away again.

#include <windows.h>

namespace rigdriver {

// The colour the cover shows; no part of the programs under test uses it.
constexpr COLORREF CoverColour = RGB(255, 0, 255);

class CoverWindow {
public:
    // Shows a topmost cover over the whole outer rectangle of `target` and
    // paints it before returning.
    explicit CoverWindow(HWND target);
    ~CoverWindow();
    CoverWindow(const CoverWindow&) = delete;
    CoverWindow& operator=(const CoverWindow&) = delete;

private:
    HWND window_ = nullptr;
    HBRUSH brush_ = nullptr;
};

}  // namespace rigdriver
