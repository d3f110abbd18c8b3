#include "platform/win32/RegIniFile.h"

#include <optional>

#include "platform/win32/WideText.h"
#include "platform/windowless/RegistryText.h"

namespace {

// A subkey open for reading, closed when it goes out of scope (also when a
// read raises). A null parent opens nothing.
class TOpenKey {
public:
    TOpenKey(HKEY parent, const std::wstring& name) {
        if (!parent || RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~TOpenKey() {
        if (key_) RegCloseKey(key_);
    }
    TOpenKey(const TOpenKey&) = delete;
    TOpenKey& operator=(const TOpenKey&) = delete;

    HKEY Get() const noexcept { return key_; }

private:
    HKEY key_ = nullptr;
};

class TRegistryValue : public TRegistryValueSource {
public:
    TRegistryValue(HKEY key, const std::wstring& name) : key_(key), name_(name) {}

    std::optional<Info> Query() override {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return Info{type, size};
    }

    bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& type,
              std::uint32_t& size) override {
        DWORD readType = 0;
        DWORD readSize = capacity;
        if (RegQueryValueExW(key_, name_.c_str(), nullptr, &readType, buffer, &readSize) != ERROR_SUCCESS) {
            return false;
        }
        type = readType;
        size = readSize;
        return true;
    }

private:
    HKEY key_;
    const std::wstring& name_;
};

}  // namespace

TRegIniFile::TRegIniFile(const std::wstring& fileName) {
    HKEY key = nullptr;
    const LONG created = RegCreateKeyExW(HKEY_CURRENT_USER, fileName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (created == ERROR_SUCCESS) {
        key_ = key;
    } else if (created == ERROR_ACCESS_DENIED &&
               RegOpenKeyExW(HKEY_CURRENT_USER, fileName.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // A key that the player may read but not change (set up so by an
        // administrator) still records the game.
        key_ = key;
    }
}

TRegIniFile::~TRegIniFile() {
    if (key_) RegCloseKey(key_);
}

std::wstring TRegIniFile::ReadString(const std::wstring& section, const std::wstring& ident,
                                     const std::wstring& defaultValue) {
    const TOpenKey sectionKey(key_, section);
    if (!sectionKey.Get()) return defaultValue;
    TRegistryValue value(sectionKey.Get(), ident);
    return ToWide(ReadRegistryText(value, FromWide(defaultValue), WideToUtf8(ident)));
}
