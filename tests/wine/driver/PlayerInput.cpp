#include "tests/wine/driver/PlayerInput.h"

#include <cctype>
#include <vector>

#include "tests/wine/driver/DriverError.h"

namespace rigdriver {

namespace {

void Send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) ThrowLastError("SendInput");
}

INPUT Key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// Normalised absolute coordinates that map back exactly onto pixel `p`.
INPUT AbsoluteMove(POINT p) {
    const LONG w = GetSystemMetrics(SM_CXSCREEN);
    const LONG h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in.mi.dx = (p.x * 65536 + w - 1) / w;
    in.mi.dy = (p.y * 65536 + h - 1) / h;
    return in;
}

void MoveTo(POINT screen) {
    if (!SetCursorPos(screen.x, screen.y)) ThrowLastError("SetCursorPos");
}

WORD KeyCode(const std::string& name) {
    struct Named {
        const char* name;
        WORD vk;
    };
    static const Named Names[] = {
        {"alt", VK_MENU},      {"ctrl", VK_CONTROL}, {"shift", VK_SHIFT}, {"tab", VK_TAB},
        {"return", VK_RETURN}, {"enter", VK_RETURN}, {"space", VK_SPACE}, {"escape", VK_ESCAPE},
        {"left", VK_LEFT},     {"right", VK_RIGHT},  {"up", VK_UP},       {"down", VK_DOWN},
    };
    for (const auto& n : Names) {
        if (name == n.name) return n.vk;
    }
    if (name.size() >= 2 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1]))) {
        const int number = std::stoi(name.substr(1));
        if (number >= 1 && number <= 12) return static_cast<WORD>(VK_F1 + number - 1);
    }
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        return static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    throw DriverError("unknown key: " + name);
}

// The key events of `spec`: chords ("alt+f4": pressed in order, released in
// reverse) separated by spaces, one after the other.
std::vector<INPUT> KeyInputs(const std::string& spec) {
    std::vector<INPUT> inputs;
    size_t chordStart = 0;
    while (chordStart <= spec.size()) {
        const size_t space = spec.find(' ', chordStart);
        const std::string chord =
            spec.substr(chordStart, space == std::string::npos ? std::string::npos : space - chordStart);
        std::vector<WORD> keys;
        size_t start = 0;
        while (start <= chord.size()) {
            const size_t plus = chord.find('+', start);
            keys.push_back(
                KeyCode(chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        for (WORD vk : keys) inputs.push_back(Key(vk, false));
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(Key(*it, true));
        if (space == std::string::npos) break;
        chordStart = space + 1;
    }
    return inputs;
}

// A left click at `screen`. Every event carries the point itself: the cursor
// position alone can be overtaken by pointer motion the window system
// reports in between.
std::vector<INPUT> ClickInputs(POINT screen) {
    INPUT down = AbsoluteMove(screen);
    down.mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    INPUT up = AbsoluteMove(screen);
    up.mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    return {AbsoluteMove(screen), down, up};
}

POINT CentreOf(HWND window) {
    RECT r{};
    if (!GetWindowRect(window, &r)) ThrowLastError("GetWindowRect");
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

bool BringToFront(HWND window) {
    HWND top = GetAncestor(window, GA_ROOT);
    if (!top) top = window;
    if (GetForegroundWindow() != top) SetForegroundWindow(top);
    const ULONGLONG start = GetTickCount64();
    while (GetForegroundWindow() != top && GetTickCount64() - start < 2000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // The program learns of its activation through messages of its own;
    // input that overtakes them is lost (a title-bar click during the
    // activation is dropped, a key goes to the window that was active). A
    // message round trip after them makes sure they are handled.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    return GetForegroundWindow() == top;
}

void ClickAt(HWND window, POINT screen) {
    BringToFront(window);
    MoveTo(screen);
    std::vector<INPUT> inputs = ClickInputs(screen);
    Send(inputs);
}

void ClickCentre(HWND window) { ClickAt(window, CentreOf(window)); }

void ClickCloseBox(HWND window) {
    TITLEBARINFO info{};
    info.cbSize = sizeof info;
    if (!GetTitleBarInfo(window, &info)) ThrowLastError("GetTitleBarInfo");
    const RECT bar = info.rcTitleBar;
    if (bar.right <= bar.left) throw DriverError("the window has no title bar");
    const int y = (bar.top + bar.bottom) / 2;
    // Find the close box where the window itself says it is: scan the title
    // bar from the right for the span that hit-tests as the close button.
    int right = -1;
    int left = -1;
    for (int x = bar.right + 4; x >= bar.left; --x) {
        DWORD_PTR hit = 0;
        if (!SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 1000, &hit))
            break;
        if (hit == HTCLOSE) {
            if (right < 0) right = x;
            left = x;
        } else if (right >= 0) {
            break;
        }
    }
    if (right < 0) {
        // A busy program cannot answer; the close box is the last caption
        // button at the right end of the title bar.
        const int size = GetSystemMetrics(SM_CXSIZE);
        right = bar.right - 2;
        left = right - size + 2;
    }
    ClickAt(window, POINT{(left + right) / 2, y});
}

void PressKeys(HWND window, const std::string& spec) {
    std::vector<INPUT> inputs = KeyInputs(spec);
    BringToFront(window);
    Send(inputs);
}

void ClickThenKeys(HWND window, const std::string& spec) {
    const std::vector<INPUT> keys = KeyInputs(spec);
    const POINT centre = CentreOf(window);
    BringToFront(window);
    MoveTo(centre);
    std::vector<INPUT> inputs = ClickInputs(centre);
    inputs.insert(inputs.end(), keys.begin(), keys.end());
    Send(inputs);
}

// How long a drag waits for the program at each step.
constexpr ULONGLONG DragLimitMs = 10000;

DragSeen Drag(HWND window, POINT from, POINT to) {
    DragSeen seen;
    seen.front = BringToFront(window);
    MoveTo(from);
    INPUT down = AbsoluteMove(from);
    down.mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    std::vector<INPUT> press{AbsoluteMove(from), down};
    Send(press);
    // The moves go only once the program has entered its sizing (or moving)
    // loop: a loop that starts late may miss them, and then it only sees the
    // button go up. A busy machine may keep the program from it for seconds.
    HWND top = GetAncestor(window, GA_ROOT);
    const DWORD tid = GetWindowThreadProcessId(top ? top : window, nullptr);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(tid, &info) && (info.flags & GUI_INMOVESIZE)) {
            seen.sizing = true;
            break;
        }
        if (GetTickCount64() - start >= DragLimitMs) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    RECT before{};
    GetWindowRect(top ? top : window, &before);
    std::vector<INPUT> moves;
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        moves.push_back(
            AbsoluteMove(POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps}));
    }
    Send(moves);
    // The loop follows the moves live; the button goes up once the frame has
    // followed the last one (a release that overtakes merged moves would end
    // the drag short). On a busy machine the loop may take a stale pointer
    // position after the last move and stop short of it; the pointer then
    // moves onto the end point again, as a hand resting there would. A window
    // that cannot grow that far gets the release after a while anyway.
    const LONG dx = to.x - from.x;
    const LONG dy = to.y - from.y;
    const ULONGLONG moved = GetTickCount64();
    ULONGLONG lastMove = moved;
    for (;;) {
        RECT now{};
        GetWindowRect(top ? top : window, &now);
        const bool sized = now.right - before.right == dx && now.bottom - before.bottom == dy;
        const bool shifted = now.left - before.left == dx && now.top - before.top == dy;
        if (sized || shifted) {
            seen.followed = true;
            break;
        }
        const ULONGLONG tick = GetTickCount64();
        if (tick - moved >= DragLimitMs) break;
        if (tick - lastMove >= 500) {
            // A move to where the pointer already is makes no event: step
            // one pixel back and onto the end point again.
            std::vector<INPUT> again{AbsoluteMove(POINT{to.x - 1, to.y - 1}), AbsoluteMove(to)};
            Send(again);
            lastMove = tick;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    INPUT up = AbsoluteMove(to);
    up.mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    std::vector<INPUT> release{up};
    Send(release);
    return seen;
}

}  // namespace rigdriver
