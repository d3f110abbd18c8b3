#include "platform/win32/Application.h"

#include <cstdlib>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/WindowObject.h"
#include "platform/windowless/ApplicationText.h"

namespace {

// The text the per-event handling shows for a C++ exception that is not an
// Exception (out of memory, say): the code of a foreign exception.
constexpr wchar_t ExternalException[] = L"外部例外 EEFFACE";

int StartupShowCommand() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

bool IsMinimizeCommand(int command) {
    return command == SW_SHOWMINIMIZED || command == SW_MINIMIZE ||
           command == SW_SHOWMINNOACTIVE || command == SW_FORCEMINIMIZE;
}

std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) throw EWin32Error("GetModuleFileNameW");
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

TApplication applicationObject;

// Keys that the player pressed before a message box came up were meant for
// the window that was in front then, not for the box: a busy event reads
// them only once its box runs the message loop, and the box would take an
// Alt+F4 that came with the click as its own answer. While a box of ours is
// up, such keys are kept from it; an Alt+F4 among them is the close of the
// main form it was pressed for, which waits for the event (RequestClose).
class TypedAheadFilter {
public:
    explicit TypedAheadFilter(TApplication& application) : application_(application), outer_(current) {
        const DWORD thread = GetCurrentThreadId();
        activation_ = SetWindowsHookExW(WH_CBT, &Activated, nullptr, thread);
        if (!activation_) throw EWin32Error("SetWindowsHookExW");
        filter_ = SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr, thread);
        if (!filter_) {
            const EWin32Error error("SetWindowsHookExW");
            UnhookWindowsHookEx(activation_);
            throw error;
        }
        current = this;
    }
    ~TypedAheadFilter() {
        current = outer_;
        UnhookWindowsHookEx(filter_);
        UnhookWindowsHookEx(activation_);
    }
    TypedAheadFilter(const TypedAheadFilter&) = delete;
    TypedAheadFilter& operator=(const TypedAheadFilter&) = delete;

private:
    // The box's activation is when it takes the keyboard from the window.
    static LRESULT CALLBACK Activated(int code, WPARAM wParam, LPARAM lParam) {
        TypedAheadFilter* filter = current;
        if (code == HCBT_ACTIVATE && filter && !filter->active_) {
            filter->active_ = true;
            filter->activatedAt_ = GetTickCount();
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam) {
        const TypedAheadFilter* filter = current;
        if (code >= 0 && filter && filter->Withhold(*reinterpret_cast<const MSG*>(lParam))) return 1;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // True for a key stamped no later than the box's activation; the clock
    // counts in whole ticks, and no player answers a box within one.
    bool Withhold(const MSG& message) const {
        if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
        if (active_ && static_cast<LONG>(message.time - activatedAt_) > 0) return false;
        constexpr LPARAM AltHeld = 1 << 29;
        if (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4 && (message.lParam & AltHeld)) {
            if (TForm* form = application_.MainForm()) application_.RequestClose(*form);
        }
        return true;
    }

    static TypedAheadFilter* current;
    TApplication& application_;
    TypedAheadFilter* const outer_;
    HHOOK activation_ = nullptr;
    HHOOK filter_ = nullptr;
    bool active_ = false;
    DWORD activatedAt_ = 0;
};

TypedAheadFilter* TypedAheadFilter::current = nullptr;


}  // namespace

TApplication* const Application = &applicationObject;

// The window that stands for the program on the taskbar. It has no size, so
// nothing of it shows but its taskbar entry; activating it (from the taskbar)
// passes the activation on to the form the player last used.
class TApplication::Window : public WindowObject {
public:
    explicit Window(TApplication& application) : application_(application) {
        const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
        const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
        CreateWindowHandle({L"UpdaterApplication", true}, 0,
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                           application.Title(), x, y, 0, 0, nullptr);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_CLOSE:
            if (TForm* form = application_.MainForm()) {
                application_.RequestClose(*form);
            } else {
                application_.Terminate();
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                application_.Minimize();
                return 0;
            }
            return DefaultHandling(message, wParam, lParam);
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) application_.RestoreForms();
            return DefaultHandling(message, wParam, lParam);
        case WM_SETFOCUS:
            application_.ForwardFocus();
            return 0;
        default:
            return DefaultHandling(message, wParam, lParam);
        }
    }

private:
    TApplication& application_;
};

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() {
    if (initialized_) return;
    initialized_ = true;
    // Registered after static initialisation, so it runs before the static
    // data of the program is destroyed: the forms go first.
    std::atexit([] { Application->DestroyForms(); });
}

void TApplication::DestroyForms() noexcept {
    mainForm_ = nullptr;
    while (!forms_.empty()) forms_.pop_back();
    window_.reset();
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    if (!mainForm_) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

HWND TApplication::Handle() {
    if (!window_) window_ = std::make_unique<Window>(*this);
    return window_->Handle();
}

const std::wstring& TApplication::Title() {
    if (title_.empty()) title_ = ToWide(ApplicationTitleFromPath(FromWide(ProgramPath())));
    return title_;
}

void TApplication::Terminate() {
    if (!terminated_) PostQuitMessage(0);
    terminated_ = true;
    if (window_) ShowWindow(window_->Handle(), SW_HIDE);
}

// Windows hides the windows an owner owns when it is minimised, but not every
// window system that runs the program does; hiding them here works on all.
void TApplication::Minimize() {
    for (const auto& form : forms_) {
        if (form->Visible()) {
            hiddenByMinimize_.push_back(form->Handle());
            ShowWindow(form->Handle(), SW_HIDE);
        }
    }
    ShowWindow(Handle(), SW_MINIMIZE);
}

void TApplication::RestoreForms() {
    std::vector<HWND> hidden;
    hidden.swap(hiddenByMinimize_);
    for (HWND form : hidden) {
        if (IsWindow(form)) ShowWindow(form, SW_SHOWNA);
    }
    // The entry may have taken the activation before its forms were back.
    if (!hidden.empty() && window_ && GetFocus() == window_->Handle()) ForwardFocus();
}

void TApplication::ForwardFocus() {
    HWND own = Handle();
    HWND target = GetLastActivePopup(own);
    if (target == own && mainForm_) target = mainForm_->Handle();
    if (target && target != own && IsWindowVisible(target) && IsWindowEnabled(target)) {
        SetFocus(target);
    }
}

void TApplication::Run() {
    if (!mainForm_) return;
    const int command = StartupShowCommand();
    if (IsMinimizeCommand(command)) {
        // Started minimised: the form shows when the taskbar entry is restored.
        ShowWindow(Handle(), SW_SHOWMINNOACTIVE);
        mainForm_->ShowFirstTime(SW_HIDE);
        if (!terminated_) hiddenByMinimize_.push_back(mainForm_->Handle());
    } else {
        ShowWindow(Handle(), SW_SHOWNORMAL);
        mainForm_->ShowFirstTime(command == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    }
    MSG message;
    while (!terminated_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        Dispatch(message);
    }
    terminated_ = true;
}

void TApplication::ProcessMessages() {
    MSG message;
    while (!terminated_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            terminated_ = true;
            break;
        }
        Dispatch(message);
    }
}

void TApplication::Dispatch(const MSG& message) {
    if (PreTranslateMessage(message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool TApplication::PreTranslateMessage(const MSG& message) {
    if (!mainForm_ || !mainForm_->Handle() || message.message != WM_KEYDOWN) return false;
    HWND form = mainForm_->Handle();
    if (message.hwnd != form && !IsChild(form, message.hwnd)) return false;
    return mainForm_->HandleDialogKey(message);
}

int TApplication::MessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) {
    HWND owner = mainForm_ && mainForm_->Handle() ? mainForm_->Handle() : Handle();
    const TypedAheadFilter typedAhead(*this);
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

void TApplication::ShowText(const std::wstring& message) noexcept {
    try {
        MessageBox(ToWide(ExceptionDisplayText(FromWide(message))), Title(), MB_ICONSTOP | MB_OK);
    } catch (...) {
        // Nothing left to build the display with (out of memory, no window):
        // the bare message still reaches the player.
        MessageBoxW(nullptr, message.c_str(), nullptr, MB_ICONSTOP | MB_OK | MB_TASKMODAL);
    }
}

void TApplication::RequestClose(TForm& form) {
    if (eventDepth_ > 0) {
        closeRequested_ = &form;
    } else {
        form.Close();
    }
}

void TApplication::EventEnded() noexcept {
    if (--eventDepth_ > 0 || !closeRequested_) return;
    TForm* form = closeRequested_;
    closeRequested_ = nullptr;
    form->Close();
}

void TApplication::ShowException(const Exception& exception) noexcept {
    try {
        ShowText(Utf8ToWide(exception.Message()));
    } catch (...) {
        ShowText(ExternalException);
    }
}

void TApplication::ShowCurrentException() noexcept {
    try {
        throw;
    } catch (const Exception& exception) {
        ShowException(exception);
    } catch (...) {
        ShowText(ExternalException);
    }
}
