#include "platform/windowless/RegistryText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/base/Exceptions.h"

namespace {

constexpr std::uint32_t Sz = 1;
constexpr std::uint32_t ExpandSz = 2;
constexpr std::uint32_t Binary = 3;
constexpr std::uint32_t Dword = 4;
constexpr std::uint32_t MultiSz = 7;

std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text, bool terminated = true) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

std::vector<std::uint8_t> Append(std::vector<std::uint8_t> bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
}

// A value as the registry would report it, with the read's outcome chosen.
struct FakeValue : TRegistryValueSource {
    bool exists = true;
    std::uint32_t type = Sz;
    std::vector<std::uint8_t> data;
    bool readFails = false;
    // Data and type that the read delivers when they changed after the query.
    std::optional<std::vector<std::uint8_t>> dataAtRead;
    std::optional<std::uint32_t> sizeReportedByRead;

    std::optional<Info> Query() override {
        if (!exists) return std::nullopt;
        return Info{type, static_cast<std::uint32_t>(data.size())};
    }
    bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& typeOut,
              std::uint32_t& size) override {
        if (readFails) return false;
        const std::vector<std::uint8_t>& delivered = dataAtRead ? *dataAtRead : data;
        if (delivered.size() > capacity) return false;
        std::copy(delivered.begin(), delivered.end(), buffer);
        typeOut = type;
        size = sizeReportedByRead ? *sizeReportedByRead : static_cast<std::uint32_t>(delivered.size());
        return true;
    }
};

const std::u16string Default = u"<default>";

struct TextCase {
    const char* name;
    FakeValue value;
    std::u16string expected;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

FakeValue Value(std::uint32_t type, std::vector<std::uint8_t> data) {
    FakeValue v;
    v.type = type;
    v.data = std::move(data);
    return v;
}

FakeValue Missing() {
    FakeValue v;
    v.exists = false;
    return v;
}

class RegistryTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(RegistryTextTest, GivesTheStoredText) {
    FakeValue value = GetParam().value;
    EXPECT_EQ(ReadRegistryText(value, Default, "GameDir"), GetParam().expected);
}

FakeValue Shrunk() {
    FakeValue v = Value(Sz, Utf16Bytes(u"C:\\Games\\Veltrane\\"));
    v.dataAtRead = Utf16Bytes(u"C:\\G\\");
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RegistryTextTest,
    testing::Values(
        TextCase{"missing_value_gives_default", Missing(), Default},
        TextCase{"zero_bytes_string_gives_empty", Value(Sz, {}), u""},
        TextCase{"zero_bytes_number_gives_empty", Value(Dword, {}), u""},
        TextCase{"zero_bytes_list_gives_empty", Value(MultiSz, {}), u""},
        TextCase{"terminated_path", Value(Sz, Utf16Bytes(u"C:\\Games\\Veltrane\\")), u"C:\\Games\\Veltrane\\"},
        TextCase{"path_without_trailing_backslash", Value(Sz, Utf16Bytes(u"C:\\Games")), u"C:\\Games"},
        TextCase{"no_terminating_nul", Value(Sz, Utf16Bytes(u"C:\\Games\\", false)), u"C:\\Games\\"},
        TextCase{"odd_byte_count_drops_the_half_unit",
                 Value(Sz, Append(Utf16Bytes(u"C:\\G\\", false), {0x41})), u"C:\\G\\"},
        TextCase{"odd_byte_count_after_nul", Value(Sz, Append(Utf16Bytes(u"C:\\G\\"), {0x41})), u"C:\\G\\"},
        TextCase{"single_stray_byte_gives_empty", Value(Sz, {0x41}), u""},
        TextCase{"stops_at_first_nul", Value(Sz, Utf16Bytes(std::u16string(u"C:\\A\\\0D:\\B\\", 11))), u"C:\\A\\"},
        TextCase{"leading_nul_gives_empty", Value(Sz, {0, 0, 0x41, 0}), u""},
        TextCase{"single_space_is_kept", Value(Sz, Utf16Bytes(u" ")), u" "},
        TextCase{"spaces_around_are_kept", Value(Sz, Utf16Bytes(u"  C:\\G\\  ")), u"  C:\\G\\  "},
        TextCase{"expandable_string_is_not_expanded",
                 Value(ExpandSz, Utf16Bytes(u"%ProgramFiles%\\Ostrel\\%GAME%\\")), u"%ProgramFiles%\\Ostrel\\%GAME%\\"},
        TextCase{"japanese_and_accented_text",
                 Value(Sz, Utf16Bytes(u"C:\\ゲーム\\ヴェルトレーン Café Ærø\\")), u"C:\\ゲーム\\ヴェルトレーン Café Ærø\\"},
        TextCase{"text_outside_the_basic_plane", Value(Sz, Utf16Bytes(u"C:\\𠮷\\")), u"C:\\𠮷\\"},
        TextCase{"value_that_shrank_before_the_read_gives_what_was_read", Shrunk(), u"C:\\G\\"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    FakeValue value;
    const char* message;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class RegistryTextErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(RegistryTextErrorTest, RaisesTheRegistryError) {
    FakeValue value = GetParam().value;
    try {
        ReadRegistryText(value, Default, "GameDir");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

FakeValue ReadFails(std::uint32_t type, std::vector<std::uint8_t> data) {
    FakeValue v = Value(type, std::move(data));
    v.readFails = true;
    return v;
}

FakeValue ReadOverstates() {
    FakeValue v = Value(Sz, Utf16Bytes(u"C:\\G\\"));
    v.sizeReportedByRead = 1000;
    return v;
}

FakeValue GrewBeforeTheRead() {
    FakeValue v = Value(Sz, Utf16Bytes(u"C:\\G\\"));
    v.dataAtRead = Utf16Bytes(u"C:\\Games\\Veltrane\\");
    return v;
}

constexpr const char* InvalidType = "'GameDir' のデータ型が不正です";
constexpr const char* ReadFailed = "'GameDir' の取得に失敗しました";

INSTANTIATE_TEST_SUITE_P(
    Values, RegistryTextErrorTest,
    testing::Values(
        ErrorCase{"number", Value(Dword, {1, 0, 0, 0}), InvalidType},
        ErrorCase{"raw_bytes", Value(Binary, {0x43, 0, 0x3A, 0}), InvalidType},
        ErrorCase{"list_of_strings", Value(MultiSz, Append(Utf16Bytes(u"C:\\A\\"), {0, 0})), InvalidType},
        ErrorCase{"string_read_fails", ReadFails(Sz, Utf16Bytes(u"C:\\G\\")), ReadFailed},
        ErrorCase{"number_read_fails_before_its_type_is_judged", ReadFails(Dword, {1, 0, 0, 0}), ReadFailed},
        ErrorCase{"value_grew_before_the_read", GrewBeforeTheRead(), ReadFailed},
        ErrorCase{"read_reports_more_than_the_buffer", ReadOverstates(), ReadFailed}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Zero bytes are judged from the query alone: a read that would fail is never made.
TEST(RegistryText, ValueOfZeroBytesIsNotRead) {
    FakeValue value = Value(Dword, {});
    value.readFails = true;
    EXPECT_EQ(ReadRegistryText(value, Default, "GameDir"), u"");
}

}  // namespace
