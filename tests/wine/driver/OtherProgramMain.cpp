// otherprogram: another program on the player's machine that gets in the
// updater's way, as a virus scanner or an impatient player does. Each mode
// first waits until the updater holds FILE (an open for reading then fails
// with a sharing violation), then acts the moment the hold allows it. It
// prints {"watching": true} once it has begun to wait, and one JSON line about
// what it did at the end.
//   otherprogram open-after-hold FILE MILLISECONDS
//       opens FILE for reading, sharing reading and writing but not
//       deleting, says {"size": bytes of the file it holds}, keeps it open
//       MILLISECONDS and closes it
//   otherprogram start-after-hold FILE
//       starts the program FILE over and over until a start succeeds, and
//       leaves it running: {"failed_starts": count}
// It gives up after half a minute in either wait and exits 2; 1 for a bad
// command.

#include <windows.h>

#include <cwchar>
#include <string>

namespace rigdriver {
namespace {

constexpr ULONGLONG GiveUpAfterMs = 30000;

void Print(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

// Polls FILE every millisecond with an open that shares everything, so that
// it gets in the way of the hold only for the moment of each look.
bool WaitUntilHeld(const std::wstring& path) {
    const ULONGLONG deadline = GetTickCount64() + GiveUpAfterMs;
    DWORD error = 0;
    Print("{\"watching\": true}");
    while (GetTickCount64() < deadline) {
        const HANDLE look =
            CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        error = look == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (look != INVALID_HANDLE_VALUE) CloseHandle(look);
        if (error == ERROR_SHARING_VIOLATION) return true;
        Sleep(1);
    }
    Print("{\"never_held\": true, \"last_error\": " + std::to_string(error) + "}");
    return false;
}

int OpenAfterHold(const std::wstring& path, DWORD milliseconds) {
    if (!WaitUntilHeld(path)) return 2;
    // Without a pause: the hold may be let go for a moment only.
    const ULONGLONG deadline = GetTickCount64() + GiveUpAfterMs;
    HANDLE file = INVALID_HANDLE_VALUE;
    while (file == INVALID_HANDLE_VALUE) {
        if (GetTickCount64() >= deadline) return 2;
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // Said at once, so that the harness need not wait for the close.
    Print("{\"size\": " + std::to_string(size.QuadPart) + "}");
    Sleep(milliseconds);
    CloseHandle(file);
    return 0;
}

int StartAfterHold(const std::wstring& path) {
    if (!WaitUntilHeld(path)) return 2;
    const ULONGLONG deadline = GetTickCount64() + GiveUpAfterMs;
    unsigned failed = 0;
    for (;;) {
        if (GetTickCount64() >= deadline) return 2;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        std::wstring commandLine = L"\"" + path + L"\"";
        if (CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &started)) {
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            break;
        }
        ++failed;
    }
    Print("{\"failed_starts\": " + std::to_string(failed) + "}");
    return 0;
}

int Run(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"open-after-hold" && argc == 4)
        return OpenAfterHold(argv[2], std::wcstoul(argv[3], nullptr, 10));
    if (mode == L"start-after-hold" && argc == 3) return StartAfterHold(argv[2]);
    Print("usage: otherprogram open-after-hold FILE MILLISECONDS | start-after-hold FILE");
    return 1;
}

}  // namespace
}  // namespace rigdriver

int wmain(int argc, wchar_t** argv) { return rigdriver::Run(argc, argv); }
