#include "tests/wine/driver/RegistryEdit.h"

#include <windows.h>

#include <sddl.h>

#include <cstdlib>

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/Utf.h"

namespace rigdriver {

namespace {

class Key {
public:
    Key() = default;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

struct SplitPath {
    HKEY root;
    std::wstring subkey;
};

SplitPath Split(const std::string& path) {
    const std::wstring wide = FromUtf8(path);
    const size_t slash = wide.find(L'\\');
    const std::wstring root = wide.substr(0, slash);
    const std::wstring rest = slash == std::wstring::npos ? L"" : wide.substr(slash + 1);
    if (root == L"HKCU" || root == L"HKEY_CURRENT_USER") return {HKEY_CURRENT_USER, rest};
    if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE") return {HKEY_LOCAL_MACHINE, rest};
    throw DriverError("unknown registry root in " + path);
}

DWORD TypeCode(const std::string& type) {
    struct Named {
        const char* name;
        DWORD code;
    };
    static const Named Names[] = {
        {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
        {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
        {"REG_QWORD", REG_QWORD},
    };
    for (const auto& n : Names) {
        if (type == n.name) return n.code;
    }
    char* end = nullptr;
    const unsigned long code = std::strtoul(type.c_str(), &end, 0);
    if (type.empty() || *end != '\0') throw DriverError("unknown registry type " + type);
    return static_cast<DWORD>(code);
}

void Check(LSTATUS status, const std::string& call) {
    if (status != ERROR_SUCCESS) throw DriverError(call + " failed, error " + std::to_string(status));
}

void SetAccess(HKEY root, const std::wstring& subkey, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw DriverError("not a security descriptor: " + ToUtf8(sddl));
    Key key;
    LSTATUS status = RegOpenKeyExW(root, subkey.c_str(), 0, WRITE_DAC, key.Out());
    if (status == ERROR_SUCCESS) status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    Check(status, "RegSetKeySecurity");
}

// Full access for everyone on the key and all its subkeys, so that a key a
// case has locked can be deleted.
void OpenUp(HKEY root, const std::wstring& subkey) {
    Key probe;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, WRITE_DAC, probe.Out()) != ERROR_SUCCESS) return;
    SetAccess(root, subkey, L"D:P(A;OICI;KA;;;WD)");
    Key key;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.Out()) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        wchar_t buffer[256];
        DWORD length = static_cast<DWORD>(std::size(buffer));
        if (RegEnumKeyExW(key.Get(), i, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        OpenUp(root, subkey + L"\\" + std::wstring(buffer, length));
    }
}

}  // namespace

void RegistrySetAccess(const std::string& path, const std::string& sddl) {
    const SplitPath where = Split(path);
    SetAccess(where.root, where.subkey, FromUtf8(sddl));
}

std::vector<unsigned char> FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw DriverError("odd number of hex digits");
    std::vector<unsigned char> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0') throw DriverError("not hex: " + pair);
        bytes.push_back(static_cast<unsigned char>(v));
    }
    return bytes;
}

std::string ToHex(const unsigned char* data, size_t size) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += Digits[data[i] >> 4];
        out += Digits[data[i] & 15];
    }
    return out;
}

void RegistrySet(const std::string& path, const std::string& name, const std::string& type,
                 const std::vector<unsigned char>& data) {
    const SplitPath where = Split(path);
    Key key;
    Check(RegCreateKeyExW(where.root, where.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, key.Out(), nullptr),
          "RegCreateKeyExW");
    const std::wstring value = FromUtf8(name);
    Check(RegSetValueExW(key.Get(), value.c_str(), 0, TypeCode(type), data.empty() ? nullptr : data.data(),
                         static_cast<DWORD>(data.size())),
          "RegSetValueExW");
}

void RegistryDelete(const std::string& path, const std::string& name, bool wholeKey) {
    const SplitPath where = Split(path);
    if (wholeKey) {
        OpenUp(where.root, where.subkey);
        const LSTATUS status = RegDeleteTreeW(where.root, where.subkey.c_str());
        if (status != ERROR_FILE_NOT_FOUND) Check(status, "RegDeleteTreeW");
        // Not every RegDeleteTreeW removes the named key itself; make sure.
        const LSTATUS self = RegDeleteKeyW(where.root, where.subkey.c_str());
        if (self != ERROR_FILE_NOT_FOUND) Check(self, "RegDeleteKeyW");
        return;
    }
    Key key;
    const LSTATUS open = RegOpenKeyExW(where.root, where.subkey.c_str(), 0, KEY_SET_VALUE, key.Out());
    if (open == ERROR_FILE_NOT_FOUND) return;
    Check(open, "RegOpenKeyExW");
    const std::wstring value = FromUtf8(name);
    const LSTATUS status = RegDeleteValueW(key.Get(), value.c_str());
    if (status != ERROR_FILE_NOT_FOUND) Check(status, "RegDeleteValueW");
}

Json RegistryGet(const std::string& path, const std::string& name, bool wholeKey) {
    const SplitPath where = Split(path);
    Key key;
    const LSTATUS open = RegOpenKeyExW(where.root, where.subkey.c_str(), 0, KEY_READ, key.Out());
    Json j = Json::Object();
    if (open == ERROR_FILE_NOT_FOUND) return j.Set("exists", Json(false));
    Check(open, "RegOpenKeyExW");
    if (wholeKey) {
        Json names = Json::Array();
        for (DWORD i = 0;; ++i) {
            wchar_t buffer[16384];
            DWORD length = static_cast<DWORD>(std::size(buffer));
            const LSTATUS status =
                RegEnumValueW(key.Get(), i, buffer, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            Check(status, "RegEnumValueW");
            names.Push(Json(std::wstring(buffer, length)));
        }
        Json subkeys = Json::Array();
        for (DWORD i = 0;; ++i) {
            wchar_t buffer[256];
            DWORD length = static_cast<DWORD>(std::size(buffer));
            const LSTATUS status =
                RegEnumKeyExW(key.Get(), i, buffer, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            Check(status, "RegEnumKeyExW");
            subkeys.Push(Json(std::wstring(buffer, length)));
        }
        return j.Set("exists", Json(true)).Set("values", std::move(names)).Set("subkeys", std::move(subkeys));
    }
    const std::wstring value = FromUtf8(name);
    DWORD type = 0;
    DWORD size = 0;
    const LSTATUS query = RegQueryValueExW(key.Get(), value.c_str(), nullptr, &type, nullptr, &size);
    if (query == ERROR_FILE_NOT_FOUND) return j.Set("exists", Json(false));
    Check(query, "RegQueryValueExW");
    std::vector<unsigned char> data(size);
    Check(RegQueryValueExW(key.Get(), value.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                           &size),
          "RegQueryValueExW");
    return j.Set("exists", Json(true))
        .Set("type", Json(static_cast<unsigned long>(type)))
        .Set("hex", Json(ToHex(data.data(), size)));
}

}  // namespace rigdriver
