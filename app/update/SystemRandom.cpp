#include "app/update/SystemRandom.h"

// <bcrypt.h> needs the Windows types declared before it.
#include "platform/win32/WinApi.h"

#include <bcrypt.h>

#include "platform/win32/ProcessMitigations.h"
#include "platform/win32/Win32Error.h"

namespace {

using GenRandomFunction = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// Not a static import: the loader would resolve that before the program's
// first instruction, looking in the program's folder first.
GenRandomFunction GenRandom() {
    static const GenRandomFunction function = [] {
        const HMODULE bcrypt = LoadSystemLibrary(L"bcrypt.dll");
        const auto found = reinterpret_cast<GenRandomFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(bcrypt, "BCryptGenRandom")));
        if (!found) throw EWin32Error("GetProcAddress");
        return found;
    }();
    return function;
}

}  // namespace

void SystemRandom(void* buffer, std::size_t size) {
    const GenRandomFunction genRandom = GenRandom();
    if (genRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                  BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        throw EWin32Error("BCryptGenRandom", ERROR_GEN_FAILURE);
    }
}
