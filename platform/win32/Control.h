#pragma once
// A control on a form: a child window placed in the form's client area.
// Positions are the designed ones, relative to the client area when it is
// scrolled to its origin; the form moves the windows when it scrolls.

#include "platform/win32/Component.h"
#include "platform/win32/WinApi.h"
#include "platform/windowless/Color.h"

class TForm;

// What a control's window takes from the form that holds it.
struct ControlParent {
    HWND window;
    HFONT font;     // the form's font, for controls that show text
    TColor color;   // the form's colour
    int scrollX, scrollY;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner) : TComponent(owner) {}

    int Left() const noexcept { return left_; }
    int Top() const noexcept { return top_; }
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    // Moves and sizes the control; its window follows when it exists (the
    // form's scroll range follows on its next resize).
    void SetBounds(int left, int top, int width, int height);

    // The control's window, or nullptr before the form has created it.
    virtual HWND WindowHandle() const noexcept = 0;

    // Whether Tab can move the keyboard focus here, and in which order
    // (smaller first).
    virtual bool TakesFocus() const noexcept { return false; }
    int TabOrder() const noexcept { return tabOrder_; }
    void SetTabOrder(int order) noexcept { tabOrder_ = order; }

protected:
    friend class TForm;
    // Creates the control's window as a visible child of the form's window,
    // at the designed position shifted by the scroll position. Raises
    // EWin32Error.
    virtual void CreateHandle(const ControlParent& parent) = 0;
    // Puts the control's window at the designed position shifted by the
    // form's scroll position.
    void PlaceWindow(int scrollX, int scrollY);

private:
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int scrollX_ = 0, scrollY_ = 0;
    int tabOrder_ = 0;
};
