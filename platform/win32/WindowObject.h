#pragma once
// A C++ object that owns one window of a class registered by this layer.
// The object is tied to its window by the window's first message and lives
// in GWLP_USERDATA; the shared window procedure finds the object and hands
// every message, from the first one on, to its HandleMessage. An exception leaving HandleMessage is shown with the
// standard exception display and the message gets its default handling, so
// that no exception unwinds through the system's frames.

#include <string>

#include "platform/win32/WinApi.h"

class WindowObject {
public:
    WindowObject(const WindowObject&) = delete;
    WindowObject& operator=(const WindowObject&) = delete;

    HWND Handle() const noexcept { return handle_; }

protected:
    WindowObject() = default;
    // Destroys the window if it still exists.
    virtual ~WindowObject();

    struct ClassOptions {
        const wchar_t* name;
        bool withMainIcon;  // the program's "MAINICON", for title bar and taskbar
    };

    // Registers the class on first use and creates the window, which starts
    // delivering messages to HandleMessage during this call. Raises
    // EWin32Error.
    void CreateWindowHandle(const ClassOptions& windowClass, DWORD exStyle, DWORD style,
                            const std::wstring& caption, int x, int y, int width, int height,
                            HWND parent);

    // Default: DefWindowProcW.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
        return DefWindowProcW(handle_, message, wParam, lParam);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND handle_ = nullptr;
};

// The program's own module.
HINSTANCE ProgramInstance() noexcept;
