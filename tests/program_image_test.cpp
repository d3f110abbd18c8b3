// The check of what counts as a program, on small hand-made headers, whole
// and taken in every split the updater's slices could make.

#include "payload/ProgramImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload/PayloadError.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using payload::ProgramVerdict;

void Put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DOS header whose e_lfanew is peOffset, the PE signature and a file header
// with the given characteristics there, and size bytes in all.
Bytes Image(std::uint32_t peOffset, unsigned characteristics = 0x0102, std::size_t size = 0) {
    Bytes b(std::max<std::size_t>(size ? size : peOffset + 24, 64), 0xCC);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, peOffset);
    if (peOffset + 24 <= b.size()) {
        b[peOffset] = 'P';
        b[peOffset + 1] = 'E';
        b[peOffset + 2] = b[peOffset + 3] = 0;
        Put16(b, peOffset + 4, 0x014C);
        Put16(b, peOffset + 22, characteristics);
    }
    return b;
}

Bytes Resized(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

Bytes WithByte(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

struct Case {
    const char* name;
    Bytes bytes;
    ProgramVerdict verdict;
};

std::vector<Case> Cases() {
    const Bytes program = Image(0x80);
    return {
        {"program", program, ProgramVerdict::Program},
        {"program_with_its_pe_header_past_the_first_slice", Image(0x100010, 0x0102), ProgramVerdict::Program},
        // e_lfanew may point into the DOS header, as the smallest images do.
        {"pe_header_inside_the_dos_header", Image(4), ProgramVerdict::Program},
        {"empty", {}, ProgramVerdict::Empty},
        {"m_alone", {'M'}, ProgramVerdict::NoMz},
        {"zm", WithByte(program, 0, 'Z'), ProgramVerdict::NoMz},
        {"mz_alone", {'M', 'Z'}, ProgramVerdict::ShortDosHeader},
        {"dos_header_one_byte_short", Resized(program, 63), ProgramVerdict::ShortDosHeader},
        {"dos_stub_pointing_past_the_end", Image(0xFFFFFF00u, 0x0102, 200), ProgramVerdict::PeOutside},
        {"dos_stub_pointing_at_the_end", Resized(program, 0x80), ProgramVerdict::PeOutside},
        {"file_header_one_byte_short", Resized(program, 0x80 + 23), ProgramVerdict::PeOutside},
        {"pe_signature_wrong", WithByte(program, 0x82, 'X'), ProgramVerdict::NoPeSignature},
        {"dll", Image(0x80, 0x2102), ProgramVerdict::Dll},
        {"dll_not_marked_executable", Image(0x80, 0x2000), ProgramVerdict::Dll},
        {"object_not_marked_executable", Image(0x80, 0x0100), ProgramVerdict::NotExecutable},
    };
}

TEST(ProgramCheck, GivesTheSameVerdictWholeAndInEverySplit) {
    for (const Case& c : Cases()) {
        EXPECT_EQ(payload::CheckProgram(c.bytes.data(), c.bytes.size()), c.verdict) << c.name << ", whole";
        for (const std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                                        std::size_t{65}, std::size_t{4096}}) {
            payload::ProgramCheck check;
            for (std::size_t at = 0; at < c.bytes.size(); at += slice) {
                check.Take(c.bytes.data() + at, std::min(slice, c.bytes.size() - at));
            }
            EXPECT_EQ(check.Verdict(), c.verdict) << c.name << ", in slices of " << slice;
        }
    }
}

// A destination that takes at most limit bytes of each write, as a full disk
// does.
struct ShortWrites : TStream {
    explicit ShortWrites(std::size_t limit) : limit(limit) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t n = std::min(count, limit);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        taken.insert(taken.end(), p, p + n);
        return n;
    }
    std::size_t limit;
    Bytes taken;
};

TEST(ProgramCheckSink, JudgesOnlyWhatTheDestinationTook) {
    const Bytes program = Image(0x80);
    ShortWrites whole(program.size());
    payload::ProgramCheckSink all(whole);
    EXPECT_EQ(all.Write(program.data(), program.size()), program.size());
    EXPECT_EQ(whole.taken, program);
    EXPECT_EQ(all.Verdict(), ProgramVerdict::Program);

    ShortWrites cut(0x80);
    payload::ProgramCheckSink part(cut);
    EXPECT_EQ(part.Write(program.data(), program.size()), 0x80u);
    EXPECT_EQ(part.Verdict(), ProgramVerdict::PeOutside);
}

TEST(RequireProgram, RaisesDamagedDataAtTheTokenStreamWithTheReason) {
    EXPECT_NO_THROW(payload::RequireProgram(ProgramVerdict::Program));
    try {
        payload::RequireProgram(ProgramVerdict::Dll);
        ADD_FAILURE() << "a DLL passed";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), 16);
        EXPECT_EQ(e.Kind(), payload::DamageKind::ProgramDll);
        EXPECT_EQ(e.Message(), "更新データが壊れています（オフセット 16）: 展開したデータは DLL で、プログラムではありません");
    }
}

}  // namespace
