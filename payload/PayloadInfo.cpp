#include "payload/PayloadInfo.h"

#include "payload/PayloadError.h"
#include "payload/PayloadFormat.h"
#include "payload/PayloadHeader.h"
#include "platform/base/Stream.h"

namespace payload {

PayloadInfo InspectPayload(const std::uint8_t* data, std::size_t size) {
    TReadOnlyMemoryStream source(data, size);
    const PayloadHeader header = ReadPayloadHeader(source);
    PayloadInfo info;
    info.packed_size = header.packed_size;
    info.unpacked_size = header.unpacked_size;
    info.hasMagic = header.HasMagic();
    info.storedCrc = header.crc32;

    const std::uint8_t* const stream = data + PayloadHeader::Size;
    const std::size_t end = header.packed_size;
    const std::uint64_t target = header.unpacked_size;
    std::size_t in = 0;
    std::uint64_t produced = 0;
    auto offset = [](std::size_t at) { return static_cast<long long>(PayloadHeader::Size + at); };
    auto need = [&](std::size_t at, std::size_t count) {
        if (end - at < count)
            throw EPayloadError(DamageKind::InputEnded, offset(at));
    };

    unsigned flags = 0;
    unsigned tokensInGroup = TokensPerGroup;
    while (produced < target) {
        if (tokensInGroup == TokensPerGroup) {
            need(in, 1);
            flags = stream[in++];
            ++info.flagBytes;
            tokensInGroup = 0;
        }
        const std::size_t tokenAt = in;
        std::uint64_t length;
        std::uint32_t distance = 0;
        if ((flags & 0x80u) == 0) {
            need(in, 1);
            ++in;
            length = 1;
            ++info.literals;
        } else {
            need(in, 1);
            const std::uint8_t first = stream[in];
            const std::uint32_t bytes = CodedTokenBytes(first);
            need(in, bytes);
            switch (CodedKind(first)) {
                case TokenKind::LiteralRun:
                    length = RunLength(first);
                    ++info.literalRuns;
                    info.literalRunBytes += length;
                    break;
                case TokenKind::ShortMatch:
                    distance = ShortDistance(first);
                    length = ShortLength(first);
                    ++info.shortMatches;
                    break;
                case TokenKind::MediumMatch:
                    distance = MediumDistance(first, stream[in + 1]);
                    length = MediumLength(stream[in + 1]);
                    ++info.mediumMatches;
                    break;
                default:
                    distance = LongDistance(first, stream[in + 1]);
                    length = LongLength(stream[in + 2]);
                    ++info.longMatches;
                    break;
            }
            in += bytes;
            if (distance != 0) {
                if (distance > produced)
                    throw EPayloadError(DamageKind::Distance, offset(tokenAt));
                info.matchBytes += length;
            }
        }
        produced += length;
        flags = (flags << 1) & 0xFFu;
        ++tokensInGroup;
    }
    if (produced != target)
        throw EPayloadError(DamageKind::Length, offset(in));
    // A stream may carry the flag byte that the decoder loads after an eighth
    // token, but nothing beyond it.
    std::size_t used = in;
    if (tokensInGroup == TokensPerGroup && end > in) {
        info.closingFlagByte = true;
        ++info.flagBytes;
        ++used;
    }
    if (used != end)
        throw EPayloadError(DamageKind::TrailingBytes, offset(used));
    return info;
}

}  // namespace payload
