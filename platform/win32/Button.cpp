#include "platform/win32/Button.h"

#include "platform/win32/Application.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/WindowObject.h"

TButton::~TButton() {
    if (window_) DestroyWindow(window_);
}

void TButton::SetCaption(std::wstring caption) {
    caption_ = std::move(caption);
    if (window_) SetWindowTextW(window_, caption_.c_str());
}

void TButton::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (window_) EnableWindow(window_, enabled ? TRUE : FALSE);
}

void TButton::Click() {
    if (!enabled_ || !OnClick) return;
    Application->RunEvent([this] { OnClick(this); });
}

void TButton::CreateHandle(const ControlParent& parent) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    if (!enabled_) style |= WS_DISABLED;
    window_ = CreateWindowExW(0, L"Button", caption_.c_str(), style, Left() - parent.scrollX,
                              Top() - parent.scrollY, Width(), Height(), parent.window, nullptr,
                              ProgramInstance(), nullptr);
    if (!window_) throw EWin32Error("CreateWindowExW");
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(parent.font), FALSE);
    PlaceWindow(parent.scrollX, parent.scrollY);
}
