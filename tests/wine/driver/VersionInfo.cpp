#include "tests/wine/driver/VersionInfo.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/wine/driver/DriverError.h"

namespace rigdriver {
namespace {

std::string VersionText(DWORD ms, DWORD ls) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{HIWORD(ms)}, unsigned{LOWORD(ms)},
                  unsigned{HIWORD(ls)}, unsigned{LOWORD(ls)});
    return text;
}

}  // namespace

Json ReadVersionInfo(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) ThrowLastError("GetFileVersionInfoSizeW");
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) ThrowLastError("GetFileVersionInfoW");

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        throw DriverError("no fixed file information");
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    Json answer =
        Json::Object()
            .Set("file_version", Json(VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS)))
            .Set("product_version", Json(VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS)));

    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4)
        throw DriverError("no translation listed");
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    Json strings = Json::Object();
    for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                            "OriginalFilename", "ProductName", "ProductVersion"}) {
        const std::wstring path = prefix + std::wstring(key, key + std::char_traits<char>::length(key));
        if (VerQueryValueW(block.data(), path.c_str(), &value, &length) && length > 0)
            strings.Set(key, Json(std::wstring(static_cast<const wchar_t*>(value))));
    }
    return answer.Set("strings", std::move(strings));
}

}  // namespace rigdriver
