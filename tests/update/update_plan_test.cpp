// The choice of what the update run does from the installed file's size and
// CRC-32 and the headers of what the updater carries, and the reading of
// those headers from the updater's resources.

#include "app/update/UpdatePlan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "payload/PayloadError.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

using payload::PatchHeader;

PatchHeader Patch(std::uint32_t baseSize, std::uint32_t baseCrc, std::uint32_t targetSize, std::uint32_t targetCrc) {
    PatchHeader h{};
    std::memcpy(h.magic, PatchHeader::Magic, 4);
    h.version = PatchHeader::Version;
    h.base_size = baseSize;
    h.base_crc32 = baseCrc;
    h.target_size = targetSize;
    h.target_crc32 = targetCrc;
    return h;
}

PayloadHeader Full(std::uint32_t size, std::uint32_t crc, bool magic = true) {
    PayloadHeader h{};
    if (magic) std::memcpy(h.magic, PayloadHeader::Magic, 4);
    h.packed_size = 10;
    h.unpacked_size = size;
    h.crc32 = crc;
    return h;
}

// Builds 1.0 (100 bytes, CRC 1) and 1.1 (110 bytes, CRC 2) to 1.2 (120, 3).
const PatchHeader From10 = Patch(100, 1, 120, 3);
const PatchHeader From11 = Patch(110, 2, 120, 3);

struct PlanCase {
    const char* name;
    UpdaterPayloads payloads;
    InstalledIdentity installed;
    UpdateAction action;
    const wchar_t* resource;
    friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, ChoosesWhatBringsTheInstalledFileToTheTarget) {
    const PlanCase& c = GetParam();
    const UpdatePlan plan = PlanUpdate(c.payloads, c.installed);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.resource, c.resource);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    testing::Values(
        PlanCase{"FirstBase", {std::nullopt, {From10, From11}}, {100, 1}, UpdateAction::ApplyPatch, L"PATCH1"},
        PlanCase{"SecondBase", {std::nullopt, {From10, From11}}, {110, 2}, UpdateAction::ApplyPatch, L"PATCH2"},
        PlanCase{"PatchBeforeTheFull", {Full(120, 3), {From10}}, {100, 1}, UpdateAction::ApplyPatch, L"PATCH1"},
        PlanCase{"SameSizeOtherCrc", {std::nullopt, {From10}}, {100, 9}, UpdateAction::NothingFits, L""},
        PlanCase{"NoBaseButTheFull", {Full(120, 3), {From10}}, {105, 7}, UpdateAction::Unpack, L"EXE"},
        PlanCase{"FullOnly", {Full(120, 3), {}}, {100, 1}, UpdateAction::Unpack, L"EXE"},
        PlanCase{"NoBaseNoFull", {std::nullopt, {From10, From11}}, {105, 7}, UpdateAction::NothingFits, L""},
        PlanCase{"TargetByThePatches", {std::nullopt, {From10}}, {120, 3}, UpdateAction::AlreadyCurrent, L""},
        PlanCase{"TargetByTheFull", {Full(120, 3), {}}, {120, 3}, UpdateAction::AlreadyCurrent, L""},
        // Without paypack's magic the full payload's CRC-32 says nothing.
        PlanCase{"ForeignFullIsUnpacked", {Full(120, 0, false), {}}, {120, 0}, UpdateAction::Unpack, L"EXE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Resources by name, each a byte string; a name not there raises EResNotFound.
class Resources {
public:
    std::map<std::wstring, std::vector<std::uint8_t>> bytes;

    std::unique_ptr<TStream> Open(const std::wstring& name) const {
        const auto it = bytes.find(name);
        if (it == bytes.end()) throw EResNotFound("resource");
        return std::make_unique<TReadOnlyMemoryStream>(it->second.data(), it->second.size());
    }
    void PutPatch(const std::wstring& name, const PatchHeader& h) {
        bytes[name].resize(PatchHeader::Size);
        h.Serialize(bytes[name].data());
    }
    void PutFull(const PayloadHeader& h) {
        bytes[L"EXE"].resize(PayloadHeader::Size);
        h.Serialize(bytes[L"EXE"].data());
    }
};

TEST(ReadUpdaterPayloads, TakesEveryPatchUpToTheFirstGapAndTheFull) {
    Resources r;
    r.PutFull(Full(120, 3));
    r.PutPatch(L"PATCH1", From10);
    r.PutPatch(L"PATCH2", From11);
    r.PutPatch(L"PATCH4", From11);  // after a gap: not one of the updater's
    const UpdaterPayloads p = ReadUpdaterPayloads([&](const std::wstring& n) { return r.Open(n); });
    ASSERT_TRUE(p.full);
    EXPECT_EQ(p.full->unpacked_size, 120u);
    ASSERT_EQ(p.patches.size(), 2u);
    EXPECT_EQ(p.patches[1].base_size, 110u);
}

TEST(ReadUpdaterPayloads, RefusesAnUpdaterWithoutPayloadAndADamagedPatchHeader) {
    Resources none;
    EXPECT_THROW(ReadUpdaterPayloads([&](const std::wstring& n) { return none.Open(n); }), EResNotFound);

    Resources damaged;
    PatchHeader future = From10;
    future.version = 2;
    damaged.PutPatch(L"PATCH1", future);
    try {
        ReadUpdaterPayloads([&](const std::wstring& n) { return damaged.Open(n); });
        FAIL() << "read";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), payload::PatchVersionOffset);
    }
}

}  // namespace
