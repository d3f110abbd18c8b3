#include "platform/windowless/FormDescription.h"

#include <string_view>

#include "platform/base/Text.h"

EFormDescriptionError::EFormDescriptionError(const std::string& source, int line,
                                             const std::string& detail)
    : Exception("フォーム定義 " + source + " の " + std::to_string(line) + " 行目: " + detail),
      line_(line) {}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The UTF-8 reader replaces broken sequences, so a round trip that changes
// the bytes means they were not valid UTF-8.
bool IsValidUtf8(std::string_view s) {
    const std::string bytes(s);
    return Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes;
}

class Parser {
public:
    explicit Parser(const std::string& source) : source_(source) {}

    [[noreturn]] void Fail(const std::string& detail) const {
        throw EFormDescriptionError(source_, line_, detail);
    }

    void SetLine(int line) { line_ = line; }

    // A plain name: a letter or "_", then letters, digits and "_".
    std::string_view TakeName(std::string_view& s, const char* what) const {
        std::size_t n = 0;
        if (s.empty() || !IsNameStart(s[0])) Fail(std::string(what) + "がありません");
        while (n < s.size() && IsNamePart(s[n])) ++n;
        std::string_view name = s.substr(0, n);
        s.remove_prefix(n);
        return name;
    }

    FormSection ParseSectionHeader(std::string_view line) const {
        // line starts with '['
        std::string_view rest = Trim(line.substr(1));
        FormSection section;
        section.line = line_;
        section.className = TakeName(rest, "クラス名");
        if (rest.empty() || !IsSpace(rest.front())) Fail("クラス名の後に名前がありません");
        rest = Trim(rest);
        section.name = TakeName(rest, "名前");
        rest = Trim(rest);
        if (rest != "]") Fail("見出しは [クラス名 名前] の形で書いてください");
        return section;
    }

    FormProperty ParseProperty(std::string_view line) const {
        FormProperty property;
        property.line = line_;
        std::string_view rest = line;
        property.name = TakeName(rest, "プロパティ名");
        while (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            property.name += '.';
            property.name += TakeName(rest, "プロパティ名");
        }
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=') Fail("「=」がありません");
        rest = Trim(rest.substr(1));
        if (rest.empty()) Fail("値がありません");
        property.value = ParseValue(rest);
        return property;
    }

private:
    FormValue ParseValue(std::string_view s) const {
        FormValue value;
        if (s.front() == '"') {
            value.kind = FormValue::Kind::String;
            std::size_t i = 1;
            for (;;) {
                if (i >= s.size()) Fail("文字列が閉じられていません");
                const char c = s[i++];
                if (c == '"') break;
                if (c == '\\') {
                    if (i >= s.size() || (s[i] != '"' && s[i] != '\\')) Fail("文字列の中の \\ の後は \" か \\ です");
                    value.text += s[i++];
                } else {
                    value.text += c;
                }
            }
            if (!Trim(s.substr(i)).empty()) Fail("値の後に余分な文字があります");
            if (!IsValidUtf8(value.text)) Fail("文字列が UTF-8 ではありません");
            return value;
        }
        if (s.front() == '-' || (s.front() >= '0' && s.front() <= '9')) {
            value.kind = FormValue::Kind::Integer;
            const bool negative = s.front() == '-';
            std::size_t i = negative ? 1 : 0;
            if (i >= s.size()) Fail("整数に数字がありません");
            std::int64_t magnitude = 0;
            for (; i < s.size(); ++i) {
                if (s[i] < '0' || s[i] > '9') Fail("整数に数字以外の文字があります");
                magnitude = magnitude * 10 + (s[i] - '0');
                if (magnitude > std::int64_t{INT32_MAX} + 1) Fail("整数が大きすぎます");
            }
            if (!negative && magnitude > INT32_MAX) Fail("整数が大きすぎます");
            value.integer = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
            return value;
        }
        value.kind = FormValue::Kind::Name;
        std::string_view rest = s;
        value.text = TakeName(rest, "値");
        if (!Trim(rest).empty()) Fail("値の後に余分な文字があります");
        return value;
    }

    const std::string& source_;
    int line_ = 0;
};

}  // namespace

FormDescription ParseFormDescription(const std::string& text, const std::string& source) {
    Parser parser(source);
    FormDescription description;
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    int lineNumber = 0;
    while (!rest.empty()) {
        ++lineNumber;
        parser.SetLine(lineNumber);
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) parser.Fail("NUL 文字があります");
        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            description.sections.push_back(parser.ParseSectionHeader(line));
        } else if (description.sections.empty()) {
            parser.Fail("最初の見出し [クラス名 名前] より前にプロパティがあります");
        } else {
            description.sections.back().properties.push_back(parser.ParseProperty(line));
        }
    }
    if (description.sections.empty()) {
        parser.SetLine(lineNumber == 0 ? 1 : lineNumber);
        parser.Fail("フォームの見出し [クラス名 名前] がありません");
    }
    return description;
}
