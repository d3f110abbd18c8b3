#pragma once
// The bytes of a resource of a loaded module. They stay valid as long as the
// module is loaded (for the program's own module: for the whole run).

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/WinApi.h"

struct ResourceBytes {
    const void* data = nullptr;
    std::size_t size = 0;
};

// Finds the resource of the given type and name in module (nullptr: the
// program's own). Raises EResNotFound, naming the resource, when the module
// has none; EWin32Error when it exists but cannot be loaded. Where the
// resource exists in several languages, the system picks one by the
// thread's languages.
ResourceBytes FindModuleResource(HMODULE module, const std::wstring& name, const wchar_t* type);

// The same for the resource in exactly that language.
ResourceBytes FindModuleResource(HMODULE module, const std::wstring& name, const wchar_t* type,
                                 WORD language);

// Every language in which module holds the resource, in the module's order;
// none when it has no such resource.
std::vector<WORD> ModuleResourceLanguages(HMODULE module, const std::wstring& name, const wchar_t* type);
