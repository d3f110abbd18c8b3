// A stand-in for a DLL that someone planted beside SETUP.EXE. Whatever
// process loads it and runs its entry leaves a mark: a file named after the
// DLL with ".ran" added, beside it, to which it adds that process's program
// path and a line break (UTF-16). It exports nothing and otherwise does
// nothing, so that a load shows without changing the program's course more
// than a missing function would. Built once and copied under each planted
// name (tests/wine/test_libraries.py); the entry point itself, without the
// C run time (tests/wine/CMakeLists.txt).

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        WCHAR mark[MAX_PATH + 8];
        WCHAR program[MAX_PATH];
        const DWORD length = GetModuleFileNameW(instance, mark, MAX_PATH);
        const DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            lstrcpyW(mark + length, L".ran");
            const HANDLE file = CreateFileW(mark, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, program, static_cast<DWORD>(programLength * sizeof(WCHAR)), &written, nullptr);
                WriteFile(file, L"\n", sizeof(WCHAR), &written, nullptr);
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}
