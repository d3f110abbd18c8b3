#include "platform/windowless/ApplicationText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TitleCase {
    const char* name;
    std::u16string path;
    std::u16string title;
    friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class ApplicationTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitle, ComesFromTheProgramFileName) {
    EXPECT_EQ(ApplicationTitleFromPath(GetParam().path), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApplicationTitle,
    ::testing::Values(
        TitleCase{"upper_case_file", u"C:\\Games\\Veltrane\\SETUP.EXE", u"Setup"},
        TitleCase{"cut_at_first_dot", u"C:\\a.b\\MY.SETUP.EXE", u"My"},
        TitleCase{"first_character_kept", u"C:\\x\\setUP.exe", u"setup"},
        TitleCase{"no_folder", u"UPDATE.EXE", u"Update"},
        TitleCase{"no_extension", u"C:\\x\\PATCH", u"Patch"},
        TitleCase{"japanese_kept", u"C:\\ゲーム\\更新ABC.EXE", u"更新abc"},
        TitleCase{"fullwidth_letters_kept", u"C:\\x\\ＳＥＴＵＰ.EXE", u"ＳＥＴＵＰ"},
        TitleCase{"accented_kept", u"C:\\x\\ÉLAN.EXE", u"Élan"},
        TitleCase{"digits_and_marks", u"C:\\x\\V2_UP-1.EXE", u"V2_up-1"},
        TitleCase{"dot_first", u"C:\\x\\.EXE", u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
    const char* name;
    std::u16string message;
    std::u16string shown;
    friend void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }
};

class ExceptionDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ExceptionDisplay, AppendsADotAfterCharactersThatSortAfterIt) {
    EXPECT_EQ(ExceptionDisplayText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ExceptionDisplay,
    ::testing::Values(
        DisplayCase{"empty", u"", u""},
        DisplayCase{"japanese", u"EXE リソースが見つかりません", u"EXE リソースが見つかりません."},
        DisplayCase{"japanese_full_stop", u"インストールされていません。", u"インストールされていません。."},
        DisplayCase{"ascii_letter", u"Out of memory", u"Out of memory."},
        DisplayCase{"digit", u"error 5", u"error 5."},
        DisplayCase{"slash_sorts_after_dot", u"a/", u"a/."},
        DisplayCase{"dot_itself", u"done.", u"done."},
        DisplayCase{"comma_sorts_before", u"a,", u"a,"},
        DisplayCase{"hyphen_sorts_before", u"a-", u"a-"},
        DisplayCase{"space_sorts_before", u"a ", u"a "},
        DisplayCase{"closing_paren_sorts_before", u"(a)", u"(a)"},
        DisplayCase{"accented", u"é", u"é."},
        DisplayCase{"external", u"外部例外 EEFFACE", u"外部例外 EEFFACE."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
