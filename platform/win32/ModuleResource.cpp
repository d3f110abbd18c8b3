#include "platform/win32/ModuleResource.h"

#include "platform/base/Exceptions.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

ResourceBytes FindModuleResource(HMODULE module, const std::wstring& name, const wchar_t* type) {
    HRSRC info = FindResourceW(module, name.c_str(), type);
    if (!info) throw EResNotFound(WideToUtf8(name));
    HGLOBAL loaded = LoadResource(module, info);
    if (!loaded) throw EWin32Error("LoadResource");
    const void* data = LockResource(loaded);
    if (!data) throw EWin32Error("LockResource");
    return ResourceBytes{data, SizeofResource(module, info)};
}
