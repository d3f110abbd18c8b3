// The program's entry: first it keeps others' files out of the process,
// then one copy at a time, guarded by a named mutex that is held until the
// window has closed and any error display is dismissed.

#include "app/Unit1.h"
#include "platform/win32/Application.h"
#include "platform/win32/ProcessMitigations.h"

namespace {
HANDLE InstanceMutex = nullptr;
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything can load a DLL by name: a window, a dialog or the
    // visual style would otherwise look in the program's folder first.
    RestrictLibrarySearch();
    EnforceRedirectionTrust();
    InstanceMutex = CreateMutexW(nullptr, TRUE, L"XQZ_SETUP");
    // Anything but 0 is another copy holding the name, or a mutex that cannot
    // be had at all; either way this copy goes at once. The process's end
    // closes the handle.
    if (GetLastError() != 0) return 1;
    try {
        Application->Initialize();
        Application->CreateForm<TForm1>(&Form1);
        Application->Run();
    } catch (Exception& exception) {
        Application->ShowException(exception);
    }
    ReleaseMutex(InstanceMutex);
    return 0;
}
