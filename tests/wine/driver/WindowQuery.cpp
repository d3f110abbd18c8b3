#include "tests/wine/driver/WindowQuery.h"

#include <cstdlib>

#include "tests/wine/driver/DriverError.h"

namespace rigdriver {

namespace {

Json RectJson(const RECT& r) {
    return Json::Array()
        .Push(Json(static_cast<long>(r.left)))
        .Push(Json(static_cast<long>(r.top)))
        .Push(Json(static_cast<long>(r.right)))
        .Push(Json(static_cast<long>(r.bottom)));
}

long long HandleNumber(HWND window) { return static_cast<long long>(reinterpret_cast<uintptr_t>(window)); }

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

std::wstring ProcessImage(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    wchar_t buffer[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(buffer));
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    return ok ? std::wstring(buffer, size) : std::wstring();
}

GUITHREADINFO InputStateOfThread(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info)) return GUITHREADINFO{};
    return info;
}

struct ChildWalk {
    HWND top;
    POINT topOrigin;
    HWND focus;
    Json* list;
};

BOOL CALLBACK DescribeChild(HWND child, LPARAM param) {
    auto& walk = *reinterpret_cast<ChildWalk*>(param);
    RECT r{};
    GetWindowRect(child, &r);
    HWND parent = GetAncestor(child, GA_PARENT);
    POINT parentOrigin{0, 0};
    ClientToScreen(parent, &parentOrigin);
    Json item = Json::Object();
    item.Set("hwnd", Json(HandleNumber(child)))
        .Set("class", Json(WindowClass(child)))
        .Set("caption", Json(WindowText(child)))
        .Set("id", Json(static_cast<long>(GetDlgCtrlID(child))))
        .Set("style", Json(static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE))))
        .Set("enabled", Json(IsWindowEnabled(child) != FALSE))
        .Set("visible", Json(IsWindowVisible(child) != FALSE))
        .Set("focused", Json(child == walk.focus))
        .Set("x", Json(static_cast<long>(r.left - walk.topOrigin.x)))
        .Set("y", Json(static_cast<long>(r.top - walk.topOrigin.y)))
        .Set("w", Json(static_cast<long>(r.right - r.left)))
        .Set("h", Json(static_cast<long>(r.bottom - r.top)))
        .Set("px", Json(static_cast<long>(r.left - parentOrigin.x)))
        .Set("py", Json(static_cast<long>(r.top - parentOrigin.y)))
        .Set("parent", Json(HandleNumber(parent)));
    walk.list->Push(std::move(item));
    return TRUE;
}

}  // namespace

std::wstring WindowText(HWND window) {
    // WM_GETTEXT through SendMessageTimeout so a hung program cannot hang the
    // driver; GetWindowTextW would not read other processes' control texts.
    wchar_t buffer[4096];
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, static_cast<WPARAM>(std::size(buffer)),
                             reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &copied)) {
        const int n = InternalGetWindowText(window, buffer, static_cast<int>(std::size(buffer)));
        return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
    }
    if (copied >= std::size(buffer)) copied = std::size(buffer) - 1;
    return std::wstring(buffer, copied);
}

std::wstring WindowClass(HWND window) {
    wchar_t buffer[256];
    const int n = GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::vector<HWND> FindVisibleByCaption(const std::wstring& caption, const std::wstring& windowClass) {
    std::vector<HWND> found;
    for (HWND window : TopLevelWindows()) {
        if (!IsWindowVisible(window)) continue;
        wchar_t buffer[1024];
        // The caption as the window manager knows it: no message to the
        // program, so a busy program is still found.
        const int n = InternalGetWindowText(window, buffer, static_cast<int>(std::size(buffer)));
        if (n < 0 || std::wstring(buffer, static_cast<size_t>(n)) != caption) continue;
        if (!windowClass.empty() && WindowClass(window) != windowClass) continue;
        found.push_back(window);
    }
    return found;
}

Json DescribeWindow(HWND window) {
    RECT outer{};
    GetWindowRect(window, &outer);
    RECT client{};
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    DWORD pid = 0;
    const DWORD tid = GetWindowThreadProcessId(window, &pid);
    wchar_t caption[1024];
    const int n = InternalGetWindowText(window, caption, static_cast<int>(std::size(caption)));
    Json j = Json::Object();
    j.Set("hwnd", Json(HandleNumber(window)))
        .Set("pid", Json(static_cast<unsigned long>(pid)))
        .Set("tid", Json(static_cast<unsigned long>(tid)))
        .Set("exe", Json(ProcessImage(pid)))
        .Set("class", Json(WindowClass(window)))
        .Set("caption", Json(std::wstring(caption, static_cast<size_t>(n > 0 ? n : 0))))
        .Set("rect", RectJson(outer))
        .Set("client", RectJson(client))
        .Set("style", Json(static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE))))
        .Set("exstyle", Json(static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE))))
        .Set("owner", Json(HandleNumber(GetWindow(window, GW_OWNER))))
        .Set("visible", Json(IsWindowVisible(window) != FALSE))
        .Set("enabled", Json(IsWindowEnabled(window) != FALSE))
        .Set("iconic", Json(IsIconic(window) != FALSE))
        .Set("zoomed", Json(IsZoomed(window) != FALSE));
    TITLEBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (GetTitleBarInfo(window, &bar)) j.Set("titlebar", RectJson(bar.rcTitleBar));
    return j;
}

Json DescribeWindowTree(HWND window) {
    Json j = DescribeWindow(window);
    const DWORD tid = GetWindowThreadProcessId(window, nullptr);
    const GUITHREADINFO input = InputStateOfThread(tid);
    HWND focus = input.hwndFocus;
    j.Set("focus", Json(HandleNumber(focus)))
        .Set("active", Json(HandleNumber(input.hwndActive)))
        .Set("foreground", Json(HandleNumber(GetForegroundWindow())));
    Json children = Json::Array();
    ChildWalk walk{window, {0, 0}, focus, &children};
    ClientToScreen(window, &walk.topOrigin);
    EnumChildWindows(window, DescribeChild, reinterpret_cast<LPARAM>(&walk));
    j.Set("children", std::move(children));
    return j;
}

HWND ParseWindow(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') throw DriverError("not a window handle: " + text);
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
    if (!IsWindow(window)) throw DriverError("no such window: " + text);
    return window;
}

}  // namespace rigdriver
