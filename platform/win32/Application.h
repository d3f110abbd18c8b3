#pragma once
// The application object: the program's forms, its message loop, its title
// and the standard exception display, and the per-event handling that shows
// an exception escaping an event handler and lets the program carry on.
//
// The application owns a window of its own, captioned with the title and of
// no size, that labels the program's taskbar entry and owns the forms.

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/win32/Component.h"
#include "platform/win32/Form.h"
#include "platform/win32/WinApi.h"

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // One-time set-up at the start of the entry: from here on the forms are
    // destroyed when the program ends, before the program's static data.
    void Initialize();

    // Creates a form of class F: *reference points to it before its
    // description is loaded, so that its handlers can use it. The first form
    // created becomes the main form. When loading fails, *reference is reset
    // to nullptr, the form is destroyed and the exception passes on
    // (EResNotFound, EFormDescriptionError, EWin32Error; see
    // TForm::LoadFromDescription).
    template <class F>
    void CreateForm(F** reference);

    // Shows the main form (its OnShow first) with the show state the program
    // was started with, then dispatches messages until the main form is
    // closed. Returns at once when there is no main form.
    void Run();

    // Dispatches the messages that are pending, then returns.
    void ProcessMessages();

    // A system message box owned by the main form (by the application window
    // while there is none), modal over it. Returns the box's result.
    int MessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);

    // The standard exception display: stop icon, one OK button, the title as
    // caption, the message with the trailing "." rule. Never raises.
    void ShowException(const Exception& exception) noexcept;

    // The program file's name without folder and extension, capitalised as
    // ApplicationTitleFromPath says.
    const std::wstring& Title();

    TForm* MainForm() const noexcept { return mainForm_; }

    // Ends the message loop: Run returns once the current event is over.
    void Terminate();
    bool Terminated() const noexcept { return terminated_; }

    // Minimises the program to its taskbar entry, hiding its forms; they
    // show again when the entry is restored.
    void Minimize();

    // The application window, created on first use. Raises EWin32Error.
    HWND Handle();

    // The per-event handling: runs event and shows whatever it raises, an
    // Exception with the standard display and any other C++ exception as
    // "外部例外 EEFFACE"; the caller carries on either way. A close that the
    // player asks for meanwhile (see RequestClose) is carried out once the
    // outermost event and its display are over.
    template <class Event>
    void RunEvent(Event&& event) noexcept {
        ++eventDepth_;
        try {
            event();
        } catch (...) {
            ShowCurrentException();
        }
        EventEnded();
    }

    // A close of form that comes from outside the program (its close box,
    // Alt+F4, the system menu, the taskbar): at once between events; while
    // an event runs, after it, so that the player still sees and answers
    // every dialog the event shows.
    void RequestClose(TForm& form);

    // Shows the exception being handled, as RunEvent does. Call it only from
    // inside a catch block.
    void ShowCurrentException() noexcept;

private:
    class Window;

    void AddForm(std::unique_ptr<TForm> form);
    void DestroyForms() noexcept;
    bool PreTranslateMessage(const MSG& message);
    // Hands a message from the queue to the form's keyboard handling or, when
    // that does not take it, to its window.
    void Dispatch(const MSG& message);
    void ShowText(const std::wstring& message) noexcept;
    void EventEnded() noexcept;
    void RestoreForms();
    // Passes the focus from the application window to the form the player
    // used last (the main form at first).
    void ForwardFocus();

    std::vector<std::unique_ptr<TForm>> forms_;
    std::vector<HWND> hiddenByMinimize_;
    TForm* mainForm_ = nullptr;
    std::unique_ptr<Window> window_;
    std::wstring title_;
    bool terminated_ = false;
    bool initialized_ = false;
    int eventDepth_ = 0;
    TForm* closeRequested_ = nullptr;
};

// The program's one application object, set up before the entry runs.
extern TApplication* const Application;

template <class F>
void TApplication::CreateForm(F** reference) {
    static_assert(std::is_base_of_v<TForm, F>, "CreateForm makes forms");
    auto form = std::make_unique<F>(this);
    *reference = form.get();
    try {
        form->LoadFromDescription(F::Published);
    } catch (...) {
        *reference = nullptr;
        throw;
    }
    AddForm(std::move(form));
}
