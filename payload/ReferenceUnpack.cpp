#include "payload/ReferenceUnpack.h"

#include <cstdint>
#include <memory>

#include "payload/PayloadError.h"
#include "payload/UnpackStream.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

constexpr std::int32_t MaxCount = 0x7FFFFFFF;

[[noreturn]] void Damage(std::int64_t streamOffset, payload::DamageKind kind) {
    throw EPayloadError(kind, PayloadHeader::Size + static_cast<long long>(streamOffset));
}

}  // namespace

namespace payload {
inline namespace PAYLOAD_WINDOW_VARIANT {

void UnpackStreamReference(TStream& source, TStream& destination) {
    const PayloadHeader header = payload::ReadPayloadHeader(source);
    const std::int32_t packedSize = static_cast<std::int32_t>(header.packed_size);
    const std::int32_t unpackedSize = static_cast<std::int32_t>(header.unpacked_size);

    std::unique_ptr<std::uint8_t[]> inputBuffer(new std::uint8_t[static_cast<std::size_t>(packedSize) + InputSlack]);
    std::unique_ptr<std::uint8_t[]> windowBuffer(new std::uint8_t[OutputWindowSize]);
    std::uint8_t* const input = inputBuffer.get();
    std::uint8_t* const window = windowBuffer.get();
    source.ReadBuffer(input, static_cast<std::size_t>(packedSize));
    // Positions in the input count in 64 bits: a stream may be 2^31 - 1 bytes
    // long, and its slack and the closing flag byte lie past that.
    const std::int64_t inputEnd = packedSize;
    for (std::int64_t i = 0; i < InputSlack; ++i) input[inputEnd + i] = 0;

    std::int64_t inPos = 0;
    std::int32_t winPos = 0;
    std::int32_t produced = 0;
    std::int32_t flagCount = 0;
    std::uint8_t flag = input[inPos++];

    while (produced < unpackedSize) {
        if (inPos > inputEnd) Damage(inputEnd, payload::DamageKind::InputEnded);
        const std::int64_t start = inPos;
        const std::int64_t available = inputEnd - inPos;
        if (available < 1) Damage(start, payload::DamageKind::InputEnded);

        if ((flag & 0x80) == 0) {
            if (produced > MaxCount - 1) Damage(start, payload::DamageKind::Size);
            window[winPos++] = input[inPos++];
            ++produced;
        } else {
            const std::uint8_t first = input[inPos];
            if (first < 0x80 && (first & 3) == 3) {
                const std::int32_t n = (first >> 2) + 9;
                if (available < 1 + n) Damage(start, payload::DamageKind::InputEnded);
                if (produced > MaxCount - n) Damage(start, payload::DamageKind::Size);
                ++inPos;
                for (std::int32_t k = 0; k < n; ++k) window[winPos++] = input[inPos++];
                produced += n;
            } else {
                std::int32_t distance;
                std::int32_t length;
                if (first < 0x80) {
                    distance = (first >> 2) + 1;
                    length = (first & 3) + 2;
                    inPos += 1;
                } else if (first < 0xC0) {
                    if (available < 2) Damage(start, payload::DamageKind::InputEnded);
                    const std::uint8_t second = input[inPos + 1];
                    distance = (((first & 0x3F) << 4) | (second >> 4)) + 1;
                    length = (second & 0x0F) + 3;
                    inPos += 2;
                } else {
                    if (available < 3) Damage(start, payload::DamageKind::InputEnded);
                    const std::uint8_t second = input[inPos + 1];
                    const std::uint8_t code = input[inPos + 2];
                    distance = (((first & 0x3F) << 8) | second) + 1;
                    length = code < 253 ? code + 3 : code == 253 ? 256 : code == 254 ? 1024 : 4096;
                    inPos += 3;
                }
                if (distance > produced) Damage(start, payload::DamageKind::Distance);
                if (produced > MaxCount - length) Damage(start, payload::DamageKind::Size);
                for (std::int32_t k = 0; k < length; ++k) {
                    window[winPos + k] = window[winPos - distance + k];
                }
                winPos += length;
                produced += length;
            }
        }

        flag = static_cast<std::uint8_t>(flag << 1);
        if (++flagCount == 8) {
            flag = input[inPos++];
            flagCount = 0;
        }

        if (winPos >= FlushThreshold) {
            destination.WriteBuffer(window, FlushChunk);
            for (std::int32_t i = 0; i < winPos - FlushChunk; ++i) window[i] = window[FlushChunk + i];
            winPos -= FlushChunk;
        }
    }

    destination.WriteBuffer(window, static_cast<std::size_t>(winPos));
    inputBuffer.reset();
    windowBuffer.reset();
}

}  // namespace PAYLOAD_WINDOW_VARIANT
}  // namespace payload
