#pragma once
// A tiny JSON value for the driver's answers: objects keep insertion order so
// the lines read well in logs. Writing only; the harness sends plain
// tab-separated commands.

#include <string>
#include <utility>
#include <vector>

namespace rigdriver {

class Json {
public:
    Json();  // null
    Json(bool value);
    Json(int value);
    Json(long value);
    Json(unsigned long value);
    Json(long long value);
    Json(double value);
    Json(const char* utf8);
    Json(std::string utf8);
    Json(const std::wstring& utf16);

    static Json Object();
    static Json Array();

    // Object member (replaces an existing one of the same name).
    Json& Set(const std::string& key, Json value);
    // Array element.
    Json& Push(Json value);

    std::string Dump() const;

private:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind_;
    std::string scalar_;  // number text or string contents
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;

    void DumpTo(std::string& out) const;
    static void Quote(const std::string& text, std::string& out);
};

}  // namespace rigdriver
