#include "platform/win32/WindowObject.h"

#include <utility>

#include "platform/win32/Application.h"
#include "platform/win32/Win32Error.h"

HINSTANCE ProgramInstance() noexcept { return GetModuleHandleW(nullptr); }

namespace {

// The object whose window CreateWindowExW is making. Some messages
// (WM_GETMINMAXINFO) come before WM_NCCREATE and its creation parameter;
// the program has one GUI thread, so one pointer serves.
WindowObject* objectBeingCreated = nullptr;

void RegisterClassOnce(const wchar_t* name, bool withMainIcon, WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(ProgramInstance(), name, &existing)) return;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = procedure;
    wc.hInstance = ProgramInstance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = name;
    if (withMainIcon) {
        // The icon holds one 32 x 32 image; the small one is scaled from it.
        wc.hIcon = static_cast<HICON>(LoadImageW(ProgramInstance(), L"MAINICON", IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXICON),
                                                 GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
        wc.hIconSm = static_cast<HICON>(LoadImageW(ProgramInstance(), L"MAINICON", IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    }
    if (!RegisterClassExW(&wc)) throw EWin32Error("RegisterClassExW");
}

}  // namespace

WindowObject::~WindowObject() {
    if (handle_) {
        HWND window = handle_;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        handle_ = nullptr;
        DestroyWindow(window);
    }
}

void WindowObject::CreateWindowHandle(const ClassOptions& windowClass, DWORD exStyle, DWORD style,
                                      const std::wstring& caption, int x, int y, int width,
                                      int height, HWND parent) {
    RegisterClassOnce(windowClass.name, windowClass.withMainIcon, &WindowObject::Procedure);
    objectBeingCreated = this;
    HWND window = CreateWindowExW(exStyle, windowClass.name, caption.c_str(), style, x, y, width,
                                  height, parent, nullptr, ProgramInstance(), this);
    objectBeingCreated = nullptr;
    if (!window) throw EWin32Error("CreateWindowExW");
    handle_ = window;
}

LRESULT WindowObject::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefaultHandling(message, wParam, lParam);
}

LRESULT CALLBACK WindowObject::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowObject*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self && objectBeingCreated) {
        self = std::exchange(objectBeingCreated, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->handle_ = window;
    }
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->handle_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (...) {
        Application->ShowCurrentException();
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
