// Packs arbitrary bytes and decodes the payload again with both decoders: the
// result must be exactly the input, and the payload well formed (its header
// sizes exact, nothing read past its end). The first input byte picks the
// packing level, so both levels see every shape of input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/packer/Packer.h"
#include "platform/base/Stream.h"

namespace {

using payload::UnpackStreamReference;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

void Check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> Unpack(void (*decode)(TStream&, TStream&), const std::vector<std::uint8_t>& payload) {
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    TMemoryStream sink;
    decode(source, sink);
    Check(source.Remaining() == 0);
    return sink.TakeBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const PackLevel level = (data[0] & 1) != 0 ? PackLevel::Fast : PackLevel::Best;
    const std::uint8_t* input = data + 1;
    const std::size_t inputSize = size - 1;

    const std::vector<std::uint8_t> payload = PackPayload(inputSize == 0 ? nullptr : input, inputSize, level);
    Check(payload.size() >= PayloadHeader::Size);
    const PayloadHeader header = PayloadHeader::Parse(payload.data());
    Check(header.packed_size == payload.size() - PayloadHeader::Size);
    Check(header.unpacked_size == inputSize);

    const std::vector<std::uint8_t> original(input, input + inputSize);
    Check(Unpack(UnpackStream, payload) == original);
    Check(Unpack(UnpackStreamReference, payload) == original);
    return 0;
}
