#pragma once
// Making a patch (payload/PatchFormat.h) that takes a base to a target.
//
// The target is matched against the base through the base's suffix array:
// each exact match is extended forwards and backwards as long as at least
// half of the bytes agree, and the bytes that differ inside such an
// approximate match are stored as differences. A code change that shifts
// the addresses after it thus costs a few differences per moved address, and
// those repeat, which the payload's matches take.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "payload/packer/Packer.h"

namespace payload::packer {

// The record stream that takes base to target (the bytes a patch's payload
// unpacks to), matched through sa, the base's suffix array (SuffixArray.h).
// Needs: both sizes below 2^31; sa built from exactly these base bytes.
std::vector<std::uint8_t> MakePatchRecords(const std::uint8_t* base, std::size_t baseSize,
                                           const std::vector<std::int32_t>& sa, const std::uint8_t* target,
                                           std::size_t targetSize);

// The whole patch: its header, and the record stream packed at level on up to
// threads threads (the same bytes for any count, as PackPayload's).
// Memory: the base's suffix array (4 bytes per base byte) while matching, the
// record stream, and the packer's. Throws Exception when a size is 2^31 or
// more (before anything is read), std::bad_alloc when memory runs out.
std::vector<std::uint8_t> MakePatch(const std::uint8_t* base, std::size_t baseSize, const std::uint8_t* target,
                                    std::size_t targetSize, PackLevel level = PackLevel::Best, unsigned threads = 1);

}  // namespace payload::packer
