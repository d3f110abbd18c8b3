#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF: the checksum that the packer stores in a payload's header
// over the unpacked bytes and that the updater checks before it installs them.
// Update() may be called with any split of the bytes: the value is the same as
// one call over all of them.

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

}  // namespace payload
