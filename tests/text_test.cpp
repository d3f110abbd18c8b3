#include "platform/base/Text.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TextCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class TextRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRoundTrip, ConvertsBothWays) {
    const TextCase& c = GetParam();
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextRoundTrip,
    ::testing::Values(TextCase{"empty", "", u""}, TextCase{"ascii", "Setup", u"Setup"},
                      TextCase{"japanese", "アップデーター", u"アップデーター"},
                      TextCase{"accented", "C:\\Jeux\\Élan\\", u"C:\\Jeux\\Élan\\"},
                      TextCase{"astral", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextInvalid, ReplacesBrokenSequencesInsteadOfDroppingThem) {
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("a\xE3\x81"), u"a\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong '/'
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
