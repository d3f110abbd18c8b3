#include "platform/win32/Dialogs.h"

#include "platform/base/Exceptions.h"
#include "platform/win32/Application.h"
#include "platform/win32/Win32Error.h"

namespace {

HHOOK centringHook = nullptr;

// Moves the box to the middle of the screen as it is activated; the system
// would place it over its owner.
LRESULT CALLBACK CentreOnScreen(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        RECT r{};
        GetWindowRect(box, &r);
        const int width = r.right - r.left;
        const int height = r.bottom - r.top;
        SetWindowPos(box, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        UnhookWindowsHookEx(centringHook);
        centringHook = nullptr;
        return 0;
    }
    return CallNextHookEx(centringHook, code, wParam, lParam);
}

// Installs the hook for the next box of this thread, and removes it when the
// box was never activated or its display failed, so that no later window of
// the thread is moved.
class CentringHook {
public:
    CentringHook() {
        centringHook = SetWindowsHookExW(WH_CBT, &CentreOnScreen, nullptr, GetCurrentThreadId());
        if (!centringHook) throw EWin32Error("SetWindowsHookExW");
    }
    ~CentringHook() {
        if (centringHook) {
            UnhookWindowsHookEx(centringHook);
            centringHook = nullptr;
        }
    }
    CentringHook(const CentringHook&) = delete;
    CentringHook& operator=(const CentringHook&) = delete;
};

}  // namespace

int MessageDlg(const std::wstring& text, TMsgDlgType, std::initializer_list<TMsgDlgBtn> buttons, int) {
    if (buttons.size() == 0) throw Exception("MessageDlg: ボタンがありません");
    const CentringHook centring;
    return Application->MessageBox(text, L"情報", MB_OK | MB_ICONINFORMATION);
}
