#include "tests/wine/driver/Json.h"

#include <cstdio>

#include "tests/wine/driver/Utf.h"

namespace rigdriver {

Json::Json() : kind_(Kind::Null) {}
Json::Json(bool value) : kind_(Kind::Bool), scalar_(value ? "true" : "false") {}
Json::Json(int value) : kind_(Kind::Number), scalar_(std::to_string(value)) {}
Json::Json(long value) : kind_(Kind::Number), scalar_(std::to_string(value)) {}
Json::Json(unsigned long value) : kind_(Kind::Number), scalar_(std::to_string(value)) {}
Json::Json(long long value) : kind_(Kind::Number), scalar_(std::to_string(value)) {}
Json::Json(double value) : kind_(Kind::Number) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    scalar_ = buffer;
}
Json::Json(const char* utf8) : kind_(Kind::String), scalar_(utf8) {}
Json::Json(std::string utf8) : kind_(Kind::String), scalar_(std::move(utf8)) {}
Json::Json(const std::wstring& utf16) : kind_(Kind::String), scalar_(ToUtf8(utf16)) {}

Json Json::Object() {
    Json j;
    j.kind_ = Kind::Object;
    return j;
}

Json Json::Array() {
    Json j;
    j.kind_ = Kind::Array;
    return j;
}

Json& Json::Set(const std::string& key, Json value) {
    for (auto& member : members_) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    members_.emplace_back(key, std::move(value));
    return *this;
}

Json& Json::Push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

std::string Json::Dump() const {
    std::string out;
    DumpTo(out);
    return out;
}

void Json::DumpTo(std::string& out) const {
    switch (kind_) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Bool:
    case Kind::Number:
        out += scalar_;
        break;
    case Kind::String:
        Quote(scalar_, out);
        break;
    case Kind::Array:
        out += '[';
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i) out += ',';
            items_[i].DumpTo(out);
        }
        out += ']';
        break;
    case Kind::Object:
        out += '{';
        for (size_t i = 0; i < members_.size(); ++i) {
            if (i) out += ',';
            Quote(members_[i].first, out);
            out += ':';
            members_[i].second.DumpTo(out);
        }
        out += '}';
        break;
    }
}

void Json::Quote(const std::string& text, std::string& out) {
    out += '"';
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace rigdriver
