#include "platform/windowless/FormLayout.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <ostream>

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The description that ships in SETUP.EXE holds the updater window exactly.
TEST(UpdaterWindowDescription, HoldsTheWindowAndItsThreeControls) {
    const FormLayout f = ParseFormLayout(ReadFile(APP_FORM_DESCRIPTION), "TFORM1");
    EXPECT_EQ(f.className, "TForm1");
    EXPECT_EQ(f.name, "Form1");
    EXPECT_EQ(f.caption, "アップデーター");
    EXPECT_EQ(f.left, 585);
    EXPECT_EQ(f.top, 1026);
    EXPECT_EQ(f.width, 618);
    EXPECT_EQ(f.height, 291);
    EXPECT_EQ(f.color, clBtnFace);
    EXPECT_EQ(f.font.name, "ＭＳ Ｐゴシック");
    EXPECT_EQ(f.font.height, -12);
    EXPECT_EQ(f.font.charset, 128);
    EXPECT_EQ(f.font.color, clWindowText);
    ASSERT_TRUE(f.onCreate && f.onShow);
    EXPECT_EQ(f.onCreate->handler, "FormCreate");
    EXPECT_EQ(f.onShow->handler, "FormShow");

    struct Expected {
        ControlClass cls;
        const char* name;
        int left, top, width, height;
        const char* caption;
        std::optional<int> tabOrder;
        const char* onClick;
    };
    const Expected expected[] = {
        {ControlClass::Image, "Image1", 8, 8, 593, 193, "", std::nullopt, nullptr},
        {ControlClass::Button, "Button1", 8, 216, 113, 33, "アップデート開始", 0, "Button1Click"},
        {ControlClass::Button, "Button3", 496, 216, 83, 33, "終了", 1, "Button3Click"},
    };
    ASSERT_EQ(f.controls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ControlLayout& c = f.controls[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(c.controlClass, e.cls);
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.left, e.left);
        EXPECT_EQ(c.top, e.top);
        EXPECT_EQ(c.width, e.width);
        EXPECT_EQ(c.height, e.height);
        EXPECT_EQ(c.caption, e.caption);
        EXPECT_EQ(c.tabOrder, e.tabOrder);
        EXPECT_EQ(c.onClick.has_value(), e.onClick != nullptr);
        if (c.onClick && e.onClick) {
            EXPECT_EQ(c.onClick->handler, e.onClick);
        }
    }
}

TEST(FormLayoutValues, TakesColoursAndCharsetsAsNamesOrNumbersAndKeepsHandlerLines) {
    const FormLayout f = ParseFormLayout(
        "[TForm1 Form1]\nColor = 16711680\nFont.Color = clWhite\nFont.Charset = 0\n"
        "[TButton B]\nOnClick = Go\n",
        "T");
    EXPECT_EQ(f.color, RgbColor(0, 0, 255));
    EXPECT_EQ(f.font.color, clWhite);
    EXPECT_EQ(f.font.charset, 0);
    ASSERT_TRUE(f.controls.at(0).onClick);
    EXPECT_EQ(f.controls[0].onClick->handler, "Go");
    EXPECT_EQ(f.controls[0].onClick->line, 6);
    EXPECT_FALSE(f.controls[0].tabOrder);
}

struct LayoutErrorCase {
    const char* name;
    std::string text;
    int line;
    std::string detail;
    friend void PrintTo(const LayoutErrorCase& c, std::ostream* os) { *os << c.name; }
};

class FormLayoutError : public ::testing::TestWithParam<LayoutErrorCase> {};

TEST_P(FormLayoutError, NamesTheLineAndTheFault) {
    const LayoutErrorCase& c = GetParam();
    try {
        ParseFormLayout(c.text, "TFORM1");
        FAIL() << "no error raised";
    } catch (const EFormDescriptionError& e) {
        EXPECT_EQ(e.Line(), c.line) << e.Message();
        EXPECT_NE(e.Message().find(c.detail), std::string::npos) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormLayoutError,
    ::testing::Values(
        LayoutErrorCase{"unknown_form_property", "[TForm1 Form1]\nCaption = \"a\"\nBorder = 1\n", 3,
                        "TForm1 に Border というプロパティはありません"},
        LayoutErrorCase{"button_property_on_image", "[TForm1 F]\n[TImage I]\nCaption = \"x\"\n", 3,
                        "TImage に Caption"},
        LayoutErrorCase{"form_property_on_button", "[TForm1 F]\n[TButton B]\nOnShow = X\n", 3,
                        "TButton に OnShow"},
        LayoutErrorCase{"unknown_control_class", "[TForm1 F]\n\n[TLabel L]\n", 3, "クラス TLabel"},
        LayoutErrorCase{"property_twice", "[TForm1 F]\nLeft = 1\nLeft = 2\n", 3, "2 回目"},
        LayoutErrorCase{"name_twice", "[TForm1 F]\n[TButton B]\n[TImage B]\n", 3, "名前 B"},
        LayoutErrorCase{"control_named_like_form", "[TForm1 F]\n[TButton F]\n", 2, "名前 F"},
        LayoutErrorCase{"tab_order_twice", "[TForm1 F]\n[TButton A]\nTabOrder = 0\n[TButton B]\n"
                                           "Left = 1\nTabOrder = 0\n",
                        6, "TabOrder 0"},
        LayoutErrorCase{"string_for_integer", "[TForm1 F]\nWidth = \"618\"\n", 2, "整数"},
        LayoutErrorCase{"integer_for_string", "[TForm1 F]\nCaption = 1\n", 2, "文字列"},
        LayoutErrorCase{"string_for_handler", "[TForm1 F]\nOnCreate = \"FormCreate\"\n", 2, "名前"},
        LayoutErrorCase{"not_a_boolean", "[TForm1 F]\nOldCreateOrder = Yes\n", 2, "True か False"},
        LayoutErrorCase{"scaled_true", "[TForm1 F]\nScaled = True\n", 2, "Scaled"},
        LayoutErrorCase{"pixels_per_inch_zero", "[TForm1 F]\nPixelsPerInch = 0\n", 2, "範囲"},
        LayoutErrorCase{"negative_width", "[TForm1 F]\nWidth = -1\n", 2, "範囲"},
        LayoutErrorCase{"huge_left", "[TForm1 F]\n[TImage I]\nLeft = 40000\n", 3, "範囲"},
        LayoutErrorCase{"unknown_colour", "[TForm1 F]\nColor = clPurple\n", 2, "色 clPurple"},
        LayoutErrorCase{"colour_out_of_range", "[TForm1 F]\nColor = 16777216\n", 2, "範囲"},
        LayoutErrorCase{"unknown_charset", "[TForm1 F]\nFont.Charset = KOI8\n", 2, "文字セット"},
        LayoutErrorCase{"negative_tab_order", "[TForm1 F]\n[TButton B]\nTabOrder = -1\n", 3, "範囲"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
