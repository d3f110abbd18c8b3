#pragma once
// A top-level window built from a form description (FormLayout.h) and the
// form class's published table (Published.h). Forms are made by
// TApplication::CreateForm, which loads the description and shows the first
// form as the main window.
//
// The window has a sizeable frame with the system menu and the minimise and
// maximise boxes, is owned by the application window (so the application's
// title, not the form's caption, labels the taskbar entry) and is hidden when
// created. Its controls keep their place and size when it is resized; when
// the client area is smaller than the controls' extent, scroll bars appear
// and scroll them. Tab and Shift+Tab move the focus along the tab order,
// Enter clicks the focused button. Closing the main form, by Close, the
// title-bar close box, Alt+F4 or the system menu, ends the message loop.

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Canvas.h"
#include "platform/win32/Component.h"
#include "platform/win32/Control.h"
#include "platform/win32/Published.h"
#include "platform/win32/WindowObject.h"
#include "platform/windowless/Color.h"

class TButton;

class TForm : public TComponent, public WindowObject {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // The outer rectangle of the window, frame and title bar included, in
    // screen coordinates.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    // Move the window; its size stays.
    void SetLeft(int left);
    void SetTop(int top);

    bool Visible() const noexcept;
    // Hides the form; on the main form it also ends the message loop.
    void Close();

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;

    // For the application object.
    //
    // Reads the description resource named after the published class (its
    // name upper-cased, RCDATA), creates the controls, stores them in the
    // published fields, binds the events, creates the hidden window and its
    // controls' windows, and then runs OnCreate through the per-event
    // handling (whatever OldCreateOrder says: the form class's constructor
    // has finished by then either way). Raises EResNotFound for a missing description,
    // EFormDescriptionError for one that breaks the format or does not fit
    // the class (unknown field or handler, a field with no control),
    // EWin32Error when a window cannot be created.
    void LoadFromDescription(const PublishedClass& published);
    // Runs OnShow through the per-event handling, then shows the window with
    // showCommand unless the application was terminated meanwhile (SW_HIDE:
    // leaves it for the caller to show).
    void ShowFirstTime(int showCommand);
    // Tab navigation and Enter on a focused button for a key message meant
    // for this form or its controls; true when the message was used.
    bool HandleDialogKey(const MSG& message);

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void CreateWindows();
    // The window's rectangle on the screen; false while there is no window or
    // it is minimised, when the stored bounds stand.
    bool WindowBounds(RECT& bounds) const;
    std::vector<TControl*> TabSequence() const;
    TButton* ButtonOf(HWND window) const;
    bool RestoreFocus();  // false when no control can take the focus
    void SelectNext(bool forward);
    void UpdateScrollRange();
    void Scroll(int bar, int request);
    void PlaceControls();

    std::vector<std::unique_ptr<TControl>> controls_;
    std::wstring caption_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TColor color_ = clBtnFace;
    TFont font_;
    FontHandle fontHandle_;
    BrushHandle background_;
    HWND lastFocus_ = nullptr;
    int scrollX_ = 0, scrollY_ = 0;
    bool updatingScroll_ = false;
};
