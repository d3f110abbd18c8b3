#include "platform/win32/ProcessMitigations.h"

#include <string>

#include "platform/win32/Win32Error.h"

namespace {

// A function of kernel32 that not every supported Windows has, or nullptr.
// kernel32 is in every process, so looking at it loads nothing.
template <typename Function>
Function Kernel32Function(const char* name) noexcept {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    // Through the generic function type, which GCC accepts in a cast to any
    // other.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name)));
}

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetProcessMitigationPolicyFunction = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// The LOAD_LIBRARY_SEARCH_ flags came with SetDefaultDllDirectories; where
// it is missing, LoadLibraryExW refuses them.
bool SearchFlagsKnown() noexcept {
    return Kernel32Function<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories") != nullptr;
}

std::wstring SystemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {  // too small: length is the size needed
        folder.resize(length);
        length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (length == 0 || length >= folder.size()) throw EWin32Error("GetSystemDirectoryW");
    folder.resize(length);
    return folder;
}

}  // namespace

void RestrictLibrarySearch() noexcept {
    const auto setDefault = Kernel32Function<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories");
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    SetDllDirectoryW(L"");
}

void EnforceRedirectionTrust() noexcept {
    const auto setPolicy = Kernel32Function<SetProcessMitigationPolicyFunction>("SetProcessMitigationPolicy");
    if (!setPolicy) return;
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy{};
    policy.EnforceRedirectionTrust = 1;
    // A system that does not know the policy refuses it; the run goes on
    // with what that system offers.
    setPolicy(ProcessRedirectionTrustPolicy, &policy, sizeof policy);
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    HMODULE module = nullptr;
    if (SearchFlagsKnown()) {
        module = LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        // With a full path, the altered search order looks for the DLL's own
        // dependencies in its folder first, not in the program's.
        const std::wstring path = SystemFolder() + L"\\" + fileName;
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!module) throw EWin32Error("LoadLibraryExW");
    return module;
}
