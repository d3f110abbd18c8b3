#include "tests/wine/driver/ShowWatch.h"

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/WindowQuery.h"

namespace rigdriver {

namespace {

// Out-of-context hooks call back on the hooking thread only, and the callback
// carries no context: it finds the one watch that can exist at a time here.
ShowWatch* activeWatch = nullptr;

}  // namespace

ShowWatch::ShowWatch() : seen_(Json::Array()) {
    if (activeWatch) throw DriverError("a watch is already on");
    // Creation as well as showing: some window systems (Wine among them)
    // report only the creation of a window, not its showing.
    hook_ = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, OnEvent, 0, 0,
                            WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    if (!hook_) ThrowLastError("SetWinEventHook");
    activeWatch = this;
}

ShowWatch::~ShowWatch() {
    UnhookWinEvent(hook_);
    activeWatch = nullptr;
}

Json ShowWatch::Seen() const { return seen_; }

void CALLBACK ShowWatch::OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG, DWORD, DWORD) {
    if (!activeWatch || object != OBJID_WINDOW || !window) return;
    if (event != EVENT_OBJECT_CREATE && event != EVENT_OBJECT_SHOW) return;
    HWND parent = GetAncestor(window, GA_PARENT);
    if (parent && parent != GetDesktopWindow()) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // WINEVENT_SKIPOWNPROCESS is not honoured everywhere.
    if (pid == GetCurrentProcessId()) return;
    wchar_t caption[512];
    const int n = InternalGetWindowText(window, caption, static_cast<int>(std::size(caption)));
    activeWatch->seen_.Push(
        Json::Object()
            .Set("event", Json(event == EVENT_OBJECT_CREATE ? "create" : "show"))
            .Set("hwnd", Json(static_cast<long long>(reinterpret_cast<uintptr_t>(window))))
            .Set("caption", Json(std::wstring(caption, static_cast<size_t>(n > 0 ? n : 0))))
            .Set("class", Json(WindowClass(window)))
            .Set("pid", Json(static_cast<unsigned long>(pid))));
}

}  // namespace rigdriver
