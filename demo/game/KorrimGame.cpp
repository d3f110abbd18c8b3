// A stand-in for the game's main executable, built twice: as the installed
// version and as the corrected one that the updater carries. It does just
// enough for the updater's tests: it reports its version without a window and
// keeps its file in use while its window is open.
//
//   Korrim.EXE            opens a window captioned "Korrim <version>" and runs
//                         until that window is closed
//   Korrim.EXE --version  shows nothing; writes "Korrim <version>" to standard
//                         output when there is one and exits with
//                         10 * major + minor (10 for 1.0, 11 for 1.1)

#include <windows.h>

#include <cwchar>

#if !defined(KORRIM_VERSION_MAJOR) || !defined(KORRIM_VERSION_MINOR)
#error "KORRIM_VERSION_MAJOR and KORRIM_VERSION_MINOR must be defined by the build"
#endif

#define KORRIM_WIDEN2(x) L##x
#define KORRIM_WIDEN(x) KORRIM_WIDEN2(x)
#define KORRIM_STRINGIFY2(x) #x
#define KORRIM_STRINGIFY(x) KORRIM_STRINGIFY2(x)
#define KORRIM_VERSION_TEXT KORRIM_STRINGIFY(KORRIM_VERSION_MAJOR) "." KORRIM_STRINGIFY(KORRIM_VERSION_MINOR)

namespace {

constexpr wchar_t WindowClass[] = L"KorrimDemoGame";
constexpr wchar_t Caption[] = L"Korrim " KORRIM_WIDEN(KORRIM_VERSION_TEXT);
constexpr int VersionExitCode = 10 * KORRIM_VERSION_MAJOR + KORRIM_VERSION_MINOR;

bool HasVersionSwitch(const wchar_t* commandLine) {
    return std::wcsstr(commandLine, L"--version") != nullptr;
}

void ReportVersion() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    static constexpr char Line[] = "Korrim " KORRIM_VERSION_TEXT "\n";
    DWORD written = 0;
    // Best effort: the exit code carries the version even without a console.
    WriteFile(out, Line, sizeof Line - 1, &written, nullptr);
}

LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        DrawTextW(dc, Caption, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int RunWindow(HINSTANCE instance, int showCommand) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = GameWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WindowClass;
    if (!RegisterClassW(&windowClass)) return 2;

    const HWND window = CreateWindowExW(0, WindowClass, Caption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 320, 160, nullptr, nullptr, instance, nullptr);
    if (!window) return 2;
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
    if (HasVersionSwitch(commandLine)) {
        ReportVersion();
        return VersionExitCode;
    }
    return RunWindow(instance, showCommand);
}
