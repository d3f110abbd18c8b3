#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF: the checksum that the packer stores in a payload's header
// over the unpacked bytes and that the updater checks before it installs them.
// Update() may be called with any split of the bytes: the value is the same as
// one call over all of them. It multiplies without carries where the
// processor can (crc32::HasCarrylessMultiply) and uses tables elsewhere.

#include <cstddef>
#include <cstdint>

namespace payload {

class Crc32 {
public:
    void Update(const void* data, std::size_t size) noexcept;
    std::uint32_t Value() const noexcept { return ~state_; }

    static std::uint32_t Of(const void* data, std::size_t size) noexcept {
        Crc32 crc;
        crc.Update(data, size);
        return crc.Value();
    }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// The two ways Update goes, for the tests that hold them against each other.
// Both take and return the register before the final XOR.
namespace crc32 {

// Slicing by eight: portable, eight table lookups per eight bytes.
std::uint32_t UpdateWithTables(std::uint32_t state, const std::uint8_t* data, std::size_t size) noexcept;
// Carry-less multiplication (PCLMULQDQ), several times as fast on long
// inputs. Only where HasCarrylessMultiply(): on x86 processors that have the
// instruction (checked once, at run time); elsewhere it is the table version.
std::uint32_t UpdateFolding(std::uint32_t state, const std::uint8_t* data, std::size_t size) noexcept;
bool HasCarrylessMultiply() noexcept;

}  // namespace crc32

}  // namespace payload
