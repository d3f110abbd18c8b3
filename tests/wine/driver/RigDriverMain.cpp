// rigdriver: looks at and acts on the windows of other programs like a
// player, for the Wine test harness. Reads one command per line on standard
// input (fields separated by tabs), answers each with one line of JSON on
// standard output. Runs until its input ends or it is told "quit".

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/driver/CommandReader.h"
#include "tests/wine/driver/CoverWindow.h"
#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/Json.h"
#include "tests/wine/driver/PlayerInput.h"
#include "tests/wine/driver/RegistryEdit.h"
#include "tests/wine/driver/ResourceEdit.h"
#include "tests/wine/driver/ScreenPixels.h"
#include "tests/wine/driver/ShowWatch.h"
#include "tests/wine/driver/StockIcon.h"
#include "tests/wine/driver/TitleIcon.h"
#include "tests/wine/driver/Utf.h"
#include "tests/wine/driver/VersionInfo.h"
#include "tests/wine/driver/WindowQuery.h"

namespace rigdriver {
namespace {

using Args = std::vector<std::string>;

// Pumps this thread's messages and sleeps at most `sliceMs` until one comes.
void PumpFor(DWORD sliceMs) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, sliceMs, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Waits, pumping messages, until `done` holds or `timeoutMs` has passed;
// returns whether it held. The condition is looked at every few
// milliseconds and whenever a message (a win event) arrives.
bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (done()) return true;
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= timeoutMs) return false;
        PumpFor(static_cast<DWORD>(std::min<ULONGLONG>(20, timeoutMs - elapsed)));
    }
}

std::wstring SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return text;
}

long Number(const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') throw DriverError("not a number: " + text);
    return v;
}

const std::string& Arg(const Args& args, size_t index) {
    if (index >= args.size()) throw DriverError("missing argument " + std::to_string(index));
    return args[index];
}

Json HandleList(const std::vector<HWND>& windows) {
    Json list = Json::Array();
    for (HWND w : windows) list.Push(Json(static_cast<long long>(reinterpret_cast<uintptr_t>(w))));
    return list;
}

std::string BlockHex(const ScreenBlock& block) {
    std::string hex;
    hex.reserve(block.pixels.size() * 6);
    static const char Digits[] = "0123456789abcdef";
    for (uint32_t p : block.pixels) {
        for (int shift = 20; shift >= 0; shift -= 4) hex += Digits[(p >> shift) & 15];
    }
    return hex;
}

bool AnyPixel(const ScreenBlock& block, uint32_t colour) {
    for (uint32_t p : block.pixels) {
        if (p == colour) return true;
    }
    return false;
}

uint32_t ColourOf(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

ScreenBlock GrabOuter(HWND window) {
    RECT r{};
    if (!GetWindowRect(window, &r)) ThrowLastError("GetWindowRect");
    return GrabScreen(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

bool HasPendingPaint(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE)) return true;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (HasPendingPaint(child)) return true;
    }
    return false;
}

void WriteBytes(const std::wstring& path, const std::vector<unsigned char>& data) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW(" + ToUtf8(path) + ")");
    DWORD written = 0;
    const BOOL ok =
        data.empty() || WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != data.size()) ThrowLastError("WriteFile(" + ToUtf8(path) + ")");
}

std::vector<unsigned char> ReadBytes(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW(" + ToUtf8(path) + ")");
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    if (size.QuadPart > (1LL << 30)) {
        CloseHandle(file);
        throw DriverError("file too large: " + ToUtf8(path));
    }
    std::vector<unsigned char> data(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    const BOOL ok =
        data.empty() || ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(file);
    if (!ok || got != data.size()) ThrowLastError("ReadFile(" + ToUtf8(path) + ")");
    return data;
}

UINT SysCommandCode(const std::string& name) {
    if (name == "close") return SC_CLOSE;
    if (name == "minimize") return SC_MINIMIZE;
    if (name == "maximize") return SC_MAXIMIZE;
    if (name == "restore") return SC_RESTORE;
    return static_cast<UINT>(Number(name));
}

class Driver {
public:
    Driver() = default;

    // Runs one command line and returns its answer line.
    std::string Execute(const std::string& line);

private:
    // One handler per command: takes the command's fields (the name first)
    // and returns its answer's fields, or throws DriverError.
    using Handler = Json (Driver::*)(const Args&);
    struct Command {
        const char* name;
        Handler run;
    };
    static const Command Commands[];

    Json PingCommand(const Args&) {
        return Json::Object()
            .Set("screen", Json::Array()
                               .Push(Json(GetSystemMetrics(SM_CXSCREEN)))
                               .Push(Json(GetSystemMetrics(SM_CYSCREEN))))
            .Set("acp", Json(static_cast<unsigned long>(GetACP())))
            .Set("pid", Json(static_cast<unsigned long>(GetCurrentProcessId())));
    }

    Json WindowsCommand(const Args&) {
        Json list = Json::Array();
        for (HWND w : TopLevelWindows()) list.Push(DescribeWindow(w));
        return Json::Object().Set("windows", std::move(list));
    }

    // find CAPTION TIMEOUT_MS [CLASS]: the first visible top-level window
    // with exactly this caption (and class), waiting for it up to the
    // limit.
    Json FindCommand(const Args& a) {
        const std::wstring caption = FromUtf8(Arg(a, 1));
        const std::wstring windowClass = a.size() > 3 ? FromUtf8(a[3]) : std::wstring();
        std::vector<HWND> found;
        const bool ok = WaitUntil(static_cast<DWORD>(Number(Arg(a, 2))), [&] {
            found = FindVisibleByCaption(caption, windowClass);
            return !found.empty();
        });
        if (!ok) throw DriverError("timeout: no window captioned " + Arg(a, 1));
        return Json::Object()
            .Set("hwnd", Json(static_cast<long long>(reinterpret_cast<uintptr_t>(found[0]))))
            .Set("count", Json(static_cast<long>(found.size())))
            .Set("window", DescribeWindow(found[0]));
    }

    // settle HWND TIMEOUT_MS: waits until the window has finished coming
    // up: it is the foreground window, the active window of its thread,
    // and the keyboard focus is on it or one of its controls. Input sent
    // before that can be lost in the activation.
    Json SettleCommand(const Args& a) {
        HWND window = ParseWindow(Arg(a, 1));
        const DWORD tid = GetWindowThreadProcessId(window, nullptr);
        const bool settled = WaitUntil(static_cast<DWORD>(Number(Arg(a, 2))), [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            if (!GetGUIThreadInfo(tid, &info)) return false;
            return GetForegroundWindow() == window && info.hwndActive == window &&
                   (info.hwndFocus == window || IsChild(window, info.hwndFocus));
        });
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
        return Json::Object().Set("settled", Json(settled));
    }

    // waitfocus HWND TARGET TIMEOUT_MS: waits until the keyboard focus
    // of the window's thread is on TARGET.
    Json WaitFocusCommand(const Args& a) {
        HWND window = ParseWindow(Arg(a, 1));
        HWND target = ParseWindow(Arg(a, 2));
        const DWORD tid = GetWindowThreadProcessId(window, nullptr);
        const bool reached = WaitUntil(static_cast<DWORD>(Number(Arg(a, 3))), [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            return GetGUIThreadInfo(tid, &info) && info.hwndFocus == target;
        });
        return Json::Object().Set("reached", Json(reached));
    }

    // waitsize HWND WIDTH HEIGHT TIMEOUT_MS: waits until the window's
    // outer size is WIDTH x HEIGHT.
    Json WaitSizeCommand(const Args& a) {
        HWND window = ParseWindow(Arg(a, 1));
        const long width = Number(Arg(a, 2));
        const long height = Number(Arg(a, 3));
        const bool reached = WaitUntil(static_cast<DWORD>(Number(Arg(a, 4))), [&] {
            RECT r{};
            return GetWindowRect(window, &r) && r.right - r.left == width && r.bottom - r.top == height;
        });
        return Json::Object().Set("reached", Json(reached));
    }

    Json CountCommand(const Args& a) {
        const std::vector<HWND> found =
            FindVisibleByCaption(FromUtf8(Arg(a, 1)), a.size() > 2 ? FromUtf8(a[2]) : std::wstring());
        return Json::Object()
            .Set("count", Json(static_cast<long>(found.size())))
            .Set("hwnds", HandleList(found));
    }

    Json TreeCommand(const Args& a) {
        return Json::Object().Set("window", DescribeWindowTree(ParseWindow(Arg(a, 1))));
    }

    // gone HWND TIMEOUT_MS: waits until the window is destroyed or hidden.
    Json GoneCommand(const Args& a) {
        const std::string text = Arg(a, 1);
        HWND window =
            reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
        const bool gone = WaitUntil(static_cast<DWORD>(Number(Arg(a, 2))),
                                    [&] { return !IsWindow(window) || !IsWindowVisible(window); });
        return Json::Object().Set("gone", Json(gone));
    }

    // grab HWND X Y W H [PX PY RRGGBB TIMEOUT_MS]: client-area block as it
    // is on the screen. With a pixel of the block (PX, PY within it) and a
    // colour, grabs again until that pixel shows the colour or the limit
    // has passed, for a picture still on its way to the screen; "reached"
    // tells which. The block answered is always one read of the screen,
    // so the pixel vouches for the rest of it.
    Json GrabCommand(const Args& a) {
        HWND window = ParseWindow(Arg(a, 1));
        const int x = static_cast<int>(Number(Arg(a, 2)));
        const int y = static_cast<int>(Number(Arg(a, 3)));
        const int width = static_cast<int>(Number(Arg(a, 4)));
        const int height = static_cast<int>(Number(Arg(a, 5)));
        ScreenBlock b;
        bool reached = true;
        if (a.size() > 6) {
            const int px = static_cast<int>(Number(Arg(a, 6)));
            const int py = static_cast<int>(Number(Arg(a, 7)));
            if (px < 0 || py < 0 || px >= width || py >= height) throw DriverError("pixel outside the block");
            const uint32_t wanted = static_cast<uint32_t>(std::strtoul(Arg(a, 8).c_str(), nullptr, 16));
            reached = WaitUntil(static_cast<DWORD>(Number(Arg(a, 9))), [&] {
                b = GrabClient(window, x, y, width, height);
                return b.At(px, py) == wanted;
            });
        } else {
            b = GrabClient(window, x, y, width, height);
        }
        return Json::Object()
            .Set("w", Json(b.width))
            .Set("h", Json(b.height))
            .Set("hex", Json(BlockHex(b)))
            .Set("reached", Json(reached));
    }

    Json ScreenGrabCommand(const Args& a) {
        const ScreenBlock b =
            GrabScreen(static_cast<int>(Number(Arg(a, 1))), static_cast<int>(Number(Arg(a, 2))),
                       static_cast<int>(Number(Arg(a, 3))), static_cast<int>(Number(Arg(a, 4))));
        return Json::Object().Set("w", Json(b.width)).Set("h", Json(b.height)).Set("hex", Json(BlockHex(b)));
    }

    Json ClickCommand(const Args& a) {
        ClickCentre(ParseWindow(Arg(a, 1)));
        return Json::Object();
    }

    Json PostClickCommand(const Args& a) {
        PostMessageW(ParseWindow(Arg(a, 1)), BM_CLICK, 0, 0);
        return Json::Object();
    }

    Json CloseBoxCommand(const Args& a) {
        ClickCloseBox(ParseWindow(Arg(a, 1)));
        return Json::Object();
    }

    Json SysCommandCommand(const Args& a) {
        PostMessageW(ParseWindow(Arg(a, 1)), WM_SYSCOMMAND, SysCommandCode(Arg(a, 2)), 0);
        return Json::Object();
    }

    Json KeysCommand(const Args& a) {
        PressKeys(ParseWindow(Arg(a, 1)), Arg(a, 2));
        return Json::Object();
    }

    // clickkeys HWND SPEC: a click on the control, then keys, in one burst
    Json ClickKeysCommand(const Args& a) {
        ClickThenKeys(ParseWindow(Arg(a, 1)), Arg(a, 2));
        return Json::Object();
    }

    Json ForegroundCommand(const Args& a) {
        return Json::Object().Set("foreground", Json(BringToFront(ParseWindow(Arg(a, 1)))));
    }

    // drag HWND X0 Y0 X1 Y1: screen coordinates; what the drag saw (DragSeen).
    Json DragCommand(const Args& a) {
        const DragSeen seen = Drag(ParseWindow(Arg(a, 1)), POINT{Number(Arg(a, 2)), Number(Arg(a, 3))},
                                   POINT{Number(Arg(a, 4)), Number(Arg(a, 5))});
        return Json::Object()
            .Set("front", Json(seen.front))
            .Set("sizing", Json(seen.sizing))
            .Set("followed", Json(seen.followed));
    }

    Json SetPosCommand(const Args& a) {
        if (!SetWindowPos(ParseWindow(Arg(a, 1)), nullptr, static_cast<int>(Number(Arg(a, 2))),
                          static_cast<int>(Number(Arg(a, 3))), static_cast<int>(Number(Arg(a, 4))),
                          static_cast<int>(Number(Arg(a, 5))), SWP_NOZORDER | SWP_NOACTIVATE)) {
            ThrowLastError("SetWindowPos");
        }
        return Json::Object();
    }

    // cover HWND TIMEOUT_MS: puts the driver's cover over the window and
    // waits until the screen shows it there.
    Json CoverCommand(const Args& a) {
        HWND target = ParseWindow(Arg(a, 1));
        cover_.reset();
        cover_ = std::make_unique<CoverWindow>(target);
        coverTarget_ = target;
        RECT r{};
        GetWindowRect(target, &r);
        const bool shown = WaitUntil(static_cast<DWORD>(Number(Arg(a, 2))), [&] {
            return GrabScreen((r.left + r.right) / 2, (r.top + r.bottom) / 2, 1, 1).At(0, 0) ==
                   ColourOf(CoverColour);
        });
        return Json::Object().Set("shown", Json(shown));
    }

    // uncover TIMEOUT_MS: takes the cover away and waits until no pixel
    // of the cover colour is left on the target. Nothing covered: done.
    Json UncoverCommand(const Args& a) {
        if (!cover_) return Json::Object().Set("clean", Json(true));
        cover_.reset();
        const bool clean = WaitUntil(static_cast<DWORD>(Number(Arg(a, 1))), [&] {
            return !IsWindow(coverTarget_) || !AnyPixel(GrabOuter(coverTarget_), ColourOf(CoverColour));
        });
        return Json::Object().Set("clean", Json(clean));
    }

    // redraw HWND TIMEOUT_MS: invalidates the window and its controls as
    // uncovering does on a screen without composition, and waits until
    // the program has painted everything again.
    Json RedrawCommand(const Args& a) {
        HWND window = ParseWindow(Arg(a, 1));
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        const bool painted =
            WaitUntil(static_cast<DWORD>(Number(Arg(a, 2))), [&] { return !HasPendingPaint(window); });
        // A message round trip after the paint waits for the last control's
        // painting to end. The screen is another matter: the painted surface
        // goes to the X server when the program next falls idle, and a busy
        // server may answer a read of the screen before it has drawn that
        // (or after it has drawn only the erase). Checks of what the screen
        // shows therefore wait for it themselves (grab with a pixel, icon,
        // titleicon).
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
        return Json::Object().Set("painted", Json(painted));
    }

    // hittest HWND X Y: what the window says is at a screen point
    // (WM_NCHITTEST: HTCLIENT 1, HTCAPTION 2, HTCLOSE 20, ...).
    Json HitTestCommand(const Args& a) {
        DWORD_PTR hit = 0;
        const LPARAM at =
            MAKELPARAM(static_cast<short>(Number(Arg(a, 2))), static_cast<short>(Number(Arg(a, 3))));
        if (!SendMessageTimeoutW(ParseWindow(Arg(a, 1)), WM_NCHITTEST, 0, at, SMTO_ABORTIFHUNG, 2000, &hit)) {
            throw DriverError("the window does not answer");
        }
        return Json::Object().Set("hit", Json(static_cast<long>(hit)));
    }

    // icon HWND TIMEOUT_MS: which stock icon the control shows. A control
    // that holds an icon is looked at again until one is recognised or the
    // limit has passed (the screen lags the program's painting, see
    // RedrawCommand); one that holds none gets one look. The last look.
    Json IconCommand(const Args& a) {
        HWND control = ParseWindow(Arg(a, 1));
        const DWORD timeoutMs = static_cast<DWORD>(Number(Arg(a, 2)));
        DWORD_PTR held = 0;
        SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &held);
        StockIconLook look;
        WaitUntil(held ? timeoutMs : 0, [&] {
            look = LookForStockIcon(control);
            return look.recognised;
        });
        return look.answer;
    }

    // titleicon HWND FILE NAME TIMEOUT_MS: does the title bar show icon
    // NAME of FILE? Looks again until at least 95 % of the icon is seen or
    // the limit has passed, as for icon; the last look.
    Json TitleIconCommand(const Args& a) {
        HWND window = ParseWindow(Arg(a, 1));
        const std::wstring file = FromUtf8(Arg(a, 2));
        const std::wstring name = FromUtf8(Arg(a, 3));
        TitleIconLook look;
        WaitUntil(static_cast<DWORD>(Number(Arg(a, 4))), [&] {
            look = MatchTitleBarIcon(window, file, name);
            return look.score >= 0.95;
        });
        return look.answer;
    }

    Json WatchStartCommand(const Args&) {
        watch_.reset();
        watch_ = std::make_unique<ShowWatch>();
        return Json::Object();
    }

    Json WatchStopCommand(const Args&) {
        if (!watch_) throw DriverError("no watch is on");
        PumpFor(0);
        Json seen = watch_->Seen();
        watch_.reset();
        return Json::Object().Set("seen", std::move(seen));
    }

    // regset PATH NAME TYPE HEX
    Json RegSetCommand(const Args& a) {
        RegistrySet(Arg(a, 1), Arg(a, 2), Arg(a, 3), FromHex(a.size() > 4 ? a[4] : ""));
        return Json::Object();
    }

    Json RegDelCommand(const Args& a) {
        RegistryDelete(Arg(a, 1), Arg(a, 2), false);
        return Json::Object();
    }

    Json RegDelKeyCommand(const Args& a) {
        RegistryDelete(Arg(a, 1), "", true);
        return Json::Object();
    }

    Json RegGetCommand(const Args& a) { return RegistryGet(Arg(a, 1), Arg(a, 2), false); }

    // regacl PATH SDDL: the key's access, as the DACL of SDDL
    Json RegAclCommand(const Args& a) {
        RegistrySetAccess(Arg(a, 1), Arg(a, 2));
        return Json::Object();
    }

    // errortext CODE: the system's description of a Windows error code,
    // as a program in this prefix and locale gets it
    Json ErrorTextCommand(const Args& a) {
        return Json::Object().Set("text", Json(SystemErrorText(static_cast<DWORD>(Number(Arg(a, 1))))));
    }

    Json RegKeyCommand(const Args& a) { return RegistryGet(Arg(a, 1), "", true); }

    Json ResListCommand(const Args& a) {
        return Json::Object().Set("resources", ListResources(FromUtf8(Arg(a, 1))));
    }

    // res_get FILE TYPE NAME OUTFILE
    Json ResGetCommand(const Args& a) {
        const auto bytes = ReadResource(FromUtf8(Arg(a, 1)), Arg(a, 2), Arg(a, 3));
        WriteBytes(FromUtf8(Arg(a, 4)), bytes);
        return Json::Object().Set("size", Json(static_cast<unsigned long>(bytes.size())));
    }

    // res_set FILE TYPE NAME INFILE
    Json ResSetCommand(const Args& a) {
        WriteResource(FromUtf8(Arg(a, 1)), Arg(a, 2), Arg(a, 3), ReadBytes(FromUtf8(Arg(a, 4))));
        return Json::Object();
    }

    // res_set_lang FILE TYPE NAME LANG INFILE: that language only, the others kept
    Json ResSetLangCommand(const Args& a) {
        const auto language = static_cast<unsigned short>(Number(Arg(a, 4)));
        WriteResourceLanguage(FromUtf8(Arg(a, 1)), Arg(a, 2), Arg(a, 3), language,
                              ReadBytes(FromUtf8(Arg(a, 5))));
        return Json::Object();
    }

    // version FILE: its version information as Windows's version functions read it
    Json VersionCommand(const Args& a) { return ReadVersionInfo(FromUtf8(Arg(a, 1))); }

    Json ResDeleteCommand(const Args& a) {
        DeleteResource(FromUtf8(Arg(a, 1)), Arg(a, 2), Arg(a, 3));
        return Json::Object();
    }

    std::unique_ptr<CoverWindow> cover_;
    HWND coverTarget_ = nullptr;
    std::unique_ptr<ShowWatch> watch_;
};

const Driver::Command Driver::Commands[] = {
    {"ping", &Driver::PingCommand},
    {"windows", &Driver::WindowsCommand},
    {"find", &Driver::FindCommand},
    {"settle", &Driver::SettleCommand},
    {"waitfocus", &Driver::WaitFocusCommand},
    {"waitsize", &Driver::WaitSizeCommand},
    {"count", &Driver::CountCommand},
    {"tree", &Driver::TreeCommand},
    {"gone", &Driver::GoneCommand},
    {"grab", &Driver::GrabCommand},
    {"screengrab", &Driver::ScreenGrabCommand},
    {"click", &Driver::ClickCommand},
    {"postclick", &Driver::PostClickCommand},
    {"closebox", &Driver::CloseBoxCommand},
    {"syscommand", &Driver::SysCommandCommand},
    {"keys", &Driver::KeysCommand},
    {"clickkeys", &Driver::ClickKeysCommand},
    {"foreground", &Driver::ForegroundCommand},
    {"drag", &Driver::DragCommand},
    {"setpos", &Driver::SetPosCommand},
    {"cover", &Driver::CoverCommand},
    {"uncover", &Driver::UncoverCommand},
    {"redraw", &Driver::RedrawCommand},
    {"hittest", &Driver::HitTestCommand},
    {"icon", &Driver::IconCommand},
    {"titleicon", &Driver::TitleIconCommand},
    {"watch_start", &Driver::WatchStartCommand},
    {"watch_stop", &Driver::WatchStopCommand},
    {"regset", &Driver::RegSetCommand},
    {"regdel", &Driver::RegDelCommand},
    {"regdelkey", &Driver::RegDelKeyCommand},
    {"regget", &Driver::RegGetCommand},
    {"regacl", &Driver::RegAclCommand},
    {"errortext", &Driver::ErrorTextCommand},
    {"regkey", &Driver::RegKeyCommand},
    {"res_list", &Driver::ResListCommand},
    {"res_get", &Driver::ResGetCommand},
    {"res_set", &Driver::ResSetCommand},
    {"res_set_lang", &Driver::ResSetLangCommand},
    {"version", &Driver::VersionCommand},
    {"res_delete", &Driver::ResDeleteCommand},
};

std::string Driver::Execute(const std::string& line) {
    Args args;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        args.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    Json answer = Json::Object();
    try {
        const Command* command = nullptr;
        for (const Command& c : Commands)
            if (args[0] == c.name) command = &c;
        if (!command) throw DriverError("unknown command " + args[0]);
        answer = (this->*command->run)(args);
        answer.Set("ok", Json(true));
    } catch (const std::exception& e) {
        answer = Json::Object().Set("ok", Json(false)).Set("error", Json(e.what()));
    }
    answer.Set("cmd", Json(args[0]));
    return answer.Dump();
}

void WriteLine(const std::string& text) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::string line = text + "\n";
    DWORD written = 0;
    WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int Run() {
    // The driver's own coordinates must be the program's: no DPI
    // virtualisation between them.
    SetProcessDPIAware();
    Driver driver;
    CommandReader reader;
    WriteLine(driver.Execute("ping"));
    for (;;) {
        HANDLE ready = reader.Ready();
        MsgWaitForMultipleObjects(1, &ready, FALSE, INFINITE, QS_ALLINPUT);
        PumpFor(0);
        std::string line;
        bool ended = false;
        while (reader.Take(line, ended)) {
            if (line == "quit") return 0;
            if (line.empty()) continue;
            WriteLine(driver.Execute(line));
        }
        if (ended) return 0;
    }
}

}  // namespace
}  // namespace rigdriver

int wmain() { return rigdriver::Run(); }
