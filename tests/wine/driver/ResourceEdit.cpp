#include "tests/wine/driver/ResourceEdit.h"

#include <windows.h>

#include <cstdlib>

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/ResourceModule.h"
#include "tests/wine/driver/Utf.h"

namespace rigdriver {

namespace {

// A resource type or name: either an integer atom or a string.
class ResId {
public:
    static ResId Type(const std::string& text) {
        struct Named {
            const char* name;
            WORD code;
        };
        static const Named Names[] = {
            {"RCDATA", 10}, {"ICON", 3},   {"GROUP_ICON", 14}, {"MANIFEST", 24},
            {"BITMAP", 2},  {"STRING", 6}, {"VERSION", 16},    {"DIALOG", 5},
        };
        for (const auto& n : Names) {
            if (text == n.name) return ResId(n.code);
        }
        return Parse(text);
    }
    static ResId Name(const std::string& text) { return Parse(text); }
    static ResId FromWin(LPCWSTR id) {
        if (IS_INTRESOURCE(id)) return ResId(static_cast<WORD>(reinterpret_cast<uintptr_t>(id)));
        return ResId(std::wstring(id));
    }

    LPCWSTR Get() const { return isNumber_ ? MAKEINTRESOURCEW(number_) : text_.c_str(); }
    Json ToJson() const { return isNumber_ ? Json("#" + std::to_string(number_)) : Json(text_); }

private:
    explicit ResId(WORD number) : isNumber_(true), number_(number) {}
    explicit ResId(std::wstring text) : isNumber_(false), text_(std::move(text)) {}

    static ResId Parse(const std::string& text) {
        const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
        char* end = nullptr;
        const unsigned long v = std::strtoul(digits.c_str(), &end, 10);
        if (!digits.empty() && *end == '\0' && v <= 0xFFFF) return ResId(static_cast<WORD>(v));
        return ResId(FromUtf8(text));
    }

    bool isNumber_;
    WORD number_ = 0;
    std::wstring text_;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

std::vector<WORD> Languages(const std::wstring& file, const ResId& type, const ResId& name) {
    ResourceModule module(file);
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module.Get(), type.Get(), name.Get(), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

struct Stored {
    ResId type;
    ResId name;
    WORD language;
    std::vector<unsigned char> data;
};

BOOL CALLBACK CollectLanguageData(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param) {
    auto& all = *reinterpret_cast<std::vector<Stored>*>(param);
    HRSRC found = FindResourceExW(module, type, name, language);
    if (!found) return TRUE;
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    const DWORD size = SizeofResource(module, found);
    all.push_back(Stored{ResId::FromWin(type), ResId::FromWin(name), language,
                         std::vector<unsigned char>(bytes, bytes + (bytes ? size : 0))});
    return TRUE;
}

BOOL CALLBACK CollectNameData(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    EnumResourceLanguagesW(module, type, name, CollectLanguageData, param);
    return TRUE;
}

BOOL CALLBACK CollectTypeData(HMODULE module, LPWSTR type, LONG_PTR param) {
    EnumResourceNamesW(module, type, CollectNameData, param);
    return TRUE;
}

std::vector<Stored> AllResources(const std::wstring& file) {
    ResourceModule module(file);
    std::vector<Stored> all;
    EnumResourceTypesW(module.Get(), CollectTypeData, reinterpret_cast<LONG_PTR>(&all));
    return all;
}

bool SameId(const ResId& a, const ResId& b) {
    // Resource names compare without regard to case, as the loader does.
    const LPCWSTR x = a.Get();
    const LPCWSTR y = b.Get();
    if (IS_INTRESOURCE(x) || IS_INTRESOURCE(y)) return x == y;
    return lstrcmpiW(x, y) == 0;
}

// One transaction of resource updates on a file: discarded unless committed.
class ResourceUpdate {
public:
    ResourceUpdate(const std::wstring& file, bool dropExisting)
        : update_(BeginUpdateResourceW(file.c_str(), dropExisting)) {
        if (!update_) ThrowLastError("BeginUpdateResourceW");
    }
    ~ResourceUpdate() {
        if (update_) EndUpdateResourceW(update_, TRUE);
    }
    ResourceUpdate(const ResourceUpdate&) = delete;
    ResourceUpdate& operator=(const ResourceUpdate&) = delete;

    void Put(const ResId& type, const ResId& name, WORD language, const std::vector<unsigned char>& data) {
        // An empty resource still needs a non-null pointer: null means delete.
        static unsigned char empty = 0;
        void* bytes = data.empty() ? &empty : const_cast<unsigned char*>(data.data());
        if (!UpdateResourceW(update_, type.Get(), name.Get(), language, bytes,
                             static_cast<DWORD>(data.size()))) {
            ThrowLastError("UpdateResourceW");
        }
    }

    void Commit() {
        const HANDLE update = update_;
        update_ = nullptr;
        if (!EndUpdateResourceW(update, FALSE)) ThrowLastError("EndUpdateResourceW");
    }

private:
    HANDLE update_;
};

}  // namespace

Json ListResources(const std::wstring& file) {
    Json list = Json::Array();
    for (const auto& r : AllResources(file)) {
        list.Push(Json::Object()
                      .Set("type", r.type.ToJson())
                      .Set("name", r.name.ToJson())
                      .Set("lang", Json(static_cast<int>(r.language)))
                      .Set("size", Json(static_cast<unsigned long>(r.data.size()))));
    }
    return list;
}

std::vector<unsigned char> ReadResource(const std::wstring& file, const std::string& type,
                                        const std::string& name) {
    const ResId t = ResId::Type(type);
    const ResId n = ResId::Name(name);
    ResourceModule module(file);
    HRSRC found = FindResourceW(module.Get(), n.Get(), t.Get());
    if (!found) throw DriverError("no resource " + type + " " + name);
    HGLOBAL loaded = LoadResource(module.Get(), found);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    const DWORD size = SizeofResource(module.Get(), found);
    if (!bytes && size) ThrowLastError("LockResource");
    return std::vector<unsigned char>(bytes, bytes + size);
}

void WriteResource(const std::wstring& file, const std::string& type, const std::string& name,
                   const std::vector<unsigned char>& data) {
    const ResId t = ResId::Type(type);
    const ResId n = ResId::Name(name);
    std::vector<WORD> languages = Languages(file, t, n);
    if (languages.empty()) languages.push_back(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ResourceUpdate update(file, false);
    for (WORD language : languages) update.Put(t, n, language, data);
    update.Commit();
}

void WriteResourceLanguage(const std::wstring& file, const std::string& type, const std::string& name,
                           unsigned short language, const std::vector<unsigned char>& data) {
    ResourceUpdate update(file, false);
    update.Put(ResId::Type(type), ResId::Name(name), language, data);
    update.Commit();
}

void DeleteResource(const std::wstring& file, const std::string& type, const std::string& name) {
    const ResId t = ResId::Type(type);
    const ResId n = ResId::Name(name);
    // Not every UpdateResourceW deletes when given no data (Wine's keeps the
    // resource), so the file's resources are written anew without this one.
    const std::vector<Stored> all = AllResources(file);
    bool found = false;
    for (const auto& r : all) found = found || (SameId(r.type, t) && SameId(r.name, n));
    if (!found) throw DriverError("no resource " + type + " " + name);
    ResourceUpdate update(file, true);
    for (const auto& r : all) {
        if (!(SameId(r.type, t) && SameId(r.name, n))) update.Put(r.type, r.name, r.language, r.data);
    }
    update.Commit();
}

}  // namespace rigdriver
