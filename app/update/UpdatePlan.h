#pragma once
// Which of the updater's payloads brings the installed game executable to the
// corrected build: a patch whose base is the installed file, else the full
// payload "EXE", and nothing at all when the installed file already is the
// corrected build or when nothing fits it.
//
// The installed file is known by its size and CRC-32, read through the handle
// that holds it; the payloads by their headers alone, so that nothing is
// decoded before the choice is made.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "payload/PatchFormat.h"
#include "payload/PayloadHeader.h"

class TStream;

// Shown when the installed build is neither the corrected one, nor a base of
// one of the patches, and the updater carries no full payload.
inline constexpr wchar_t UpdateDoesNotFitText[] =
    L"このアップデートは、インストールされているゲームのバージョンには対応していません。";
// Shown when the installed file already is the corrected build: nothing is written.
inline constexpr wchar_t AlreadyUpToDateText[] = L"ゲームはすでに最新の状態です。";

struct InstalledIdentity {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

// The headers of what the updater carries.
struct UpdaterPayloads {
    std::optional<PayloadHeader> full;             // "EXE"
    std::vector<payload::PatchHeader> patches;     // "PATCH1" on
};

enum class UpdateAction { ApplyPatch, Unpack, AlreadyCurrent, NothingFits };

struct UpdatePlan {
    UpdateAction action = UpdateAction::NothingFits;
    std::wstring resource;  // "PATCHn" or "EXE" for ApplyPatch and Unpack
};

// Reads the header of "EXE" and of "PATCH1", "PATCH2", ... up to the first
// that is missing, through open, which returns a stream over the named
// resource or raises EResNotFound. Throws what open and the header reads
// raise otherwise (EReadError, EPayloadError for a patch header this updater
// cannot apply), and EResNotFound naming "EXE" when there is neither.
UpdaterPayloads ReadUpdaterPayloads(const std::function<std::unique_ptr<TStream>(const std::wstring&)>& open);

// The choice, in this order: the installed file is the target of the
// patches (or, with paypack's magic, of "EXE"): AlreadyCurrent; a patch
// starts from it: ApplyPatch with the first such; "EXE" is there: Unpack;
// else NothingFits.
UpdatePlan PlanUpdate(const UpdaterPayloads& payloads, const InstalledIdentity& installed);
