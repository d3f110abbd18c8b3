#include "platform/windowless/FormDescription.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace std::string_literals;

const FormProperty& Property(const FormSection& section, const std::string& name) {
    for (const FormProperty& p : section.properties) {
        if (p.name == name) return p;
    }
    throw std::runtime_error("no property " + name);
}

TEST(FormDescriptionSyntax, ReadsSectionsPropertiesAndTheThreeKindsOfValue) {
    const FormDescription d = ParseFormDescription(
        "\xEF\xBB\xBF# comment\r\n"
        "[TForm1 Form1]\r\n"
        "  Caption = \"アップ \\\"デー\\\\ター\"  \r\n"
        "Font.Height=-12\n"
        "\tLeft\t=\t2147483647\n"
        "Top = -2147483648\n"
        "\n"
        "[ TButton   Button1 ]\n"
        "OnClick = Button1Click\n"
        "Empty = \"\"\n",
        "TFORM1");
    ASSERT_EQ(d.sections.size(), 2u);
    const FormSection& form = d.sections[0];
    EXPECT_EQ(form.className, "TForm1");
    EXPECT_EQ(form.name, "Form1");
    EXPECT_EQ(form.line, 2);
    ASSERT_EQ(form.properties.size(), 4u);
    EXPECT_EQ(form.properties[0].name, "Caption");
    EXPECT_EQ(form.properties[0].line, 3);
    EXPECT_EQ(form.properties[0].value.kind, FormValue::Kind::String);
    EXPECT_EQ(form.properties[0].value.text, "アップ \"デー\\ター");
    EXPECT_EQ(Property(form, "Font.Height").value.integer, -12);
    EXPECT_EQ(Property(form, "Left").value.integer, 2147483647);
    EXPECT_EQ(Property(form, "Top").value.integer, -2147483647 - 1);

    const FormSection& button = d.sections[1];
    EXPECT_EQ(button.className, "TButton");
    EXPECT_EQ(button.name, "Button1");
    EXPECT_EQ(button.line, 8);
    EXPECT_EQ(Property(button, "OnClick").value.kind, FormValue::Kind::Name);
    EXPECT_EQ(Property(button, "OnClick").value.text, "Button1Click");
    EXPECT_EQ(Property(button, "Empty").value.kind, FormValue::Kind::String);
    EXPECT_EQ(Property(button, "Empty").value.text, "");
}

struct SyntaxErrorCase {
    const char* name;
    std::string text;
    int line;
    std::string detail;  // a part of the message
    friend void PrintTo(const SyntaxErrorCase& c, std::ostream* os) { *os << c.name; }
};

class FormDescriptionSyntaxError : public ::testing::TestWithParam<SyntaxErrorCase> {};

TEST_P(FormDescriptionSyntaxError, NamesTheResourceAndTheLine) {
    const SyntaxErrorCase& c = GetParam();
    try {
        ParseFormDescription(c.text, "TFORM1");
        FAIL() << "no error raised";
    } catch (const EFormDescriptionError& e) {
        EXPECT_EQ(e.Line(), c.line);
        EXPECT_NE(e.Message().find("フォーム定義 TFORM1 の " + std::to_string(c.line) + " 行目"),
                  std::string::npos)
            << e.Message();
        EXPECT_NE(e.Message().find(c.detail), std::string::npos) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormDescriptionSyntaxError,
    ::testing::Values(
        SyntaxErrorCase{"empty", "", 1, "見出し"},
        SyntaxErrorCase{"only_comments", "# a\n# b\n", 2, "見出し"},
        SyntaxErrorCase{"property_before_section", "Caption = \"x\"\n[TForm1 Form1]\n", 1, "より前"},
        SyntaxErrorCase{"header_without_name", "[TForm1]\n", 1, "名前がありません"},
        SyntaxErrorCase{"header_unclosed", "[TForm1 Form1\n", 1, "[クラス名 名前]"},
        SyntaxErrorCase{"header_extra_word", "[TForm1 Form1 X]\n", 1, "[クラス名 名前]"},
        SyntaxErrorCase{"header_bad_class", "[1Form Form1]\n", 1, "クラス名がありません"},
        SyntaxErrorCase{"missing_equals", "[TForm1 Form1]\nCaption \"x\"\n", 2, "「=」"},
        SyntaxErrorCase{"missing_value", "[TForm1 Form1]\n\nLeft =\n", 3, "値がありません"},
        SyntaxErrorCase{"empty_dotted_part", "[TForm1 Form1]\nFont. = 1\n", 2, "プロパティ名"},
        SyntaxErrorCase{"unclosed_string", "[TForm1 Form1]\nCaption = \"abc\n", 2, "閉じられて"},
        SyntaxErrorCase{"bad_escape", "[TForm1 Form1]\nCaption = \"a\\n\"\n", 2, "\\ の後"},
        SyntaxErrorCase{"text_after_string", "[TForm1 Form1]\nCaption = \"a\" b\n", 2, "余分"},
        SyntaxErrorCase{"text_after_name", "[TForm1 Form1]\nScaled = False True\n", 2, "余分"},
        SyntaxErrorCase{"letters_in_integer", "[TForm1 Form1]\nLeft = 12px\n", 2, "数字以外"},
        SyntaxErrorCase{"lone_minus", "[TForm1 Form1]\nLeft = -\n", 2, "数字がありません"},
        SyntaxErrorCase{"integer_too_large", "[TForm1 Form1]\nLeft = 2147483648\n", 2, "大きすぎ"},
        SyntaxErrorCase{"integer_too_small", "[TForm1 Form1]\nLeft = -2147483649\n", 2, "大きすぎ"},
        SyntaxErrorCase{"very_long_integer", "[TForm1 Form1]\nLeft = 99999999999999999999999\n", 2,
                        "大きすぎ"},
        SyntaxErrorCase{"broken_utf8_in_string", "[TForm1 Form1]\nCaption = \"\xE3\x82\"\n", 2,
                        "UTF-8"},
        SyntaxErrorCase{"nul_byte", "[TForm1 Form1]\nCaption = \"a\0b\"\n"s, 2, "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
