#pragma once
// A push button: a window of the system's "Button" class. A click (mouse,
// Space, or Enter while it has the focus) runs OnClick through the
// application's per-event handling; a disabled button ignores clicks.

#include <string>

#include "platform/win32/Control.h"

class TButton : public TControl {
public:
    explicit TButton(TComponent* owner) : TControl(owner) {}
    ~TButton() override;

    const std::wstring& Caption() const noexcept { return caption_; }
    void SetCaption(std::wstring caption);

    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool enabled);

    TNotifyEvent OnClick;

    // Runs OnClick as a click of the player would, when the button is
    // enabled. Exceptions are shown by the per-event handling, never passed on.
    void Click();

    HWND WindowHandle() const noexcept override { return window_; }
    bool TakesFocus() const noexcept override { return true; }

protected:
    void CreateHandle(const ControlParent& parent) override;

private:
    HWND window_ = nullptr;
    std::wstring caption_;
    bool enabled_ = true;
};
