#include "tests/wine/driver/CoverWindow.h"

#include "tests/wine/driver/DriverError.h"

namespace rigdriver {

namespace {

const wchar_t ClassName[] = L"RigDriverCover";

LRESULT CALLBACK CoverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

CoverWindow::CoverWindow(HWND target) {
    RECT r{};
    if (!GetWindowRect(target, &r)) ThrowLastError("GetWindowRect");
    brush_ = CreateSolidBrush(CoverColour);
    WNDCLASSW wc{};
    wc.lpfnWndProc = CoverProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = ClassName;
    wc.hbrBackground = brush_;
    UnregisterClassW(ClassName, wc.hInstance);
    if (!RegisterClassW(&wc)) ThrowLastError("RegisterClassW");
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, ClassName, L"", WS_POPUP, r.left - 10,
                              r.top - 10, r.right - r.left + 20, r.bottom - r.top + 20, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (!window_) ThrowLastError("CreateWindowExW");
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
}

CoverWindow::~CoverWindow() {
    DestroyWindow(window_);
    UnregisterClassW(ClassName, GetModuleHandleW(nullptr));
    DeleteObject(brush_);
}

}  // namespace rigdriver
