#include "app/update/UpdatePlan.h"

#include "payload/PatchApply.h"
#include "payload/PayloadError.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

// The names of the updater's resources: "PATCH1" for index 0. Digits by
// hand: the library's number formatting would bring its locale machinery
// into the program.
std::wstring PatchResource(std::size_t index) {
    std::wstring digits;
    for (std::size_t n = index + 1; n > 0; n /= 10) digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + n % 10));
    return L"PATCH" + digits;
}

}  // namespace

UpdaterPayloads ReadUpdaterPayloads(const std::function<std::unique_ptr<TStream>(const std::wstring&)>& open) {
    UpdaterPayloads payloads;
    try {
        const std::unique_ptr<TStream> full = open(L"EXE");
        std::uint8_t raw[PayloadHeader::Size];
        full->ReadBuffer(raw, sizeof raw);
        payloads.full = PayloadHeader::Parse(raw);
    } catch (const EResNotFound&) {
    }
    for (std::size_t i = 0; i < payload::MaxUpdaterPatches; ++i) {
        std::unique_ptr<TStream> patch;
        try {
            patch = open(PatchResource(i));
        } catch (const EResNotFound&) {
            break;
        }
        payloads.patches.push_back(payload::ReadPatchHeader(*patch));
    }
    if (!payloads.full && payloads.patches.empty()) throw EResNotFound("EXE");
    return payloads;
}

UpdatePlan PlanUpdate(const UpdaterPayloads& payloads, const InstalledIdentity& installed) {
    const auto is = [&](std::uint64_t size, std::uint32_t crc) {
        return installed.size == size && installed.crc32 == crc;
    };
    for (const payload::PatchHeader& patch : payloads.patches)
        if (is(patch.target_size, patch.target_crc32)) return {UpdateAction::AlreadyCurrent, {}};
    if (payloads.full && payloads.full->HasMagic() && is(payloads.full->unpacked_size, payloads.full->crc32))
        return {UpdateAction::AlreadyCurrent, {}};
    for (std::size_t i = 0; i < payloads.patches.size(); ++i)
        if (is(payloads.patches[i].base_size, payloads.patches[i].base_crc32))
            return {UpdateAction::ApplyPatch, PatchResource(i)};
    if (payloads.full) return {UpdateAction::Unpack, L"EXE"};
    return {UpdateAction::NothingFits, {}};
}
