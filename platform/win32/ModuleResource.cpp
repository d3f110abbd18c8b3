#include "platform/win32/ModuleResource.h"

#include "platform/base/Exceptions.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

namespace {

ResourceBytes Load(HMODULE module, HRSRC info, const std::wstring& name) {
    if (!info) throw EResNotFound(WideToUtf8(name));
    HGLOBAL loaded = LoadResource(module, info);
    if (!loaded) throw EWin32Error("LoadResource");
    const void* data = LockResource(loaded);
    if (!data) throw EWin32Error("LockResource");
    return ResourceBytes{data, SizeofResource(module, info)};
}

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

}  // namespace

ResourceBytes FindModuleResource(HMODULE module, const std::wstring& name, const wchar_t* type) {
    return Load(module, FindResourceW(module, name.c_str(), type), name);
}

ResourceBytes FindModuleResource(HMODULE module, const std::wstring& name, const wchar_t* type,
                                 WORD language) {
    return Load(module, FindResourceExW(module, type, name.c_str(), language), name);
}

std::vector<WORD> ModuleResourceLanguages(HMODULE module, const std::wstring& name, const wchar_t* type) {
    std::vector<WORD> languages;
    // Fails, listing nothing, when the module has no such resource.
    EnumResourceLanguagesW(module, type, name.c_str(), AddLanguage, reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}
