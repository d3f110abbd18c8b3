#include "payload/packer/Packer.h"

#include <cstring>
#include <string>

#include "payload/Crc32.h"
#include "payload/PayloadHeader.h"
#include "payload/packer/GreedyParser.h"
#include "payload/packer/OptimalParser.h"
#include "payload/packer/TokenWriter.h"
#include "platform/base/Exceptions.h"

namespace payload::packer {

std::vector<std::uint8_t> PackPayload(const std::uint8_t* data, std::size_t size, PackLevel level) {
    return PackPayload(data, size, level, PackProgress());
}

std::vector<std::uint8_t> PackPayload(const std::uint8_t* data, std::size_t size, PackLevel level,
                                      const PackProgress& progress, unsigned threads) {
    if (size > PayloadHeader::MaxSize)
        throw Exception("入力が大きすぎます: " + std::to_string(size) + " バイト（上限 " +
                        std::to_string(PayloadHeader::MaxSize) + " バイト）");

    std::vector<std::uint8_t> out(PayloadHeader::Size);
    // Room for the worst case at once (eight Literals and their flag byte for
    // every eight input bytes): growing by doubling would copy the stream
    // and, for incompressible input, hold twice its size while it does.
    // Only the pages the stream reaches take memory.
    out.reserve(PayloadHeader::Size + size + size / 8 + 1);
    TokenWriter writer(out);
    if (level == PackLevel::Fast) {
        GreedyParserOptions options;
        options.progress = progress;
        ParseGreedy(data, size, writer, options);
    } else {
        OptimalParserOptions options;
        options.progress = progress;
        options.threads = threads;
        if (level == PackLevel::Best) options.sizeBudget = BestSizeBudget;
        ParseOptimal(data, size, writer, options);
    }

    const std::size_t packedSize = out.size() - PayloadHeader::Size;
    if (packedSize > PayloadHeader::MaxSize)
        throw Exception("圧縮結果が大きすぎます: " + std::to_string(packedSize) + " バイト");
    PayloadHeader header{};
    std::memcpy(header.magic, PayloadHeader::Magic, 4);
    header.packed_size = static_cast<std::uint32_t>(packedSize);
    header.unpacked_size = static_cast<std::uint32_t>(size);
    header.crc32 = Crc32::Of(data, size);
    header.Serialize(out.data());
    return out;
}

}  // namespace payload::packer
