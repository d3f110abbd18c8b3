#pragma once
// The decoders as one test parameter: the fast one, the reference, and the
// fast one decoding from memory (through an adapter with the stream
// decoders' reads), and the names of the cases that pair each of them with
// a named case.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "payload/PayloadHeader.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"
#include "tests/support/PayloadBuilder.h"

namespace testpayload {

// Reads a payload as UnpackStream does (the header, then packed_size bytes),
// into a buffer of exactly those bytes, so that the sanitizers see any read
// past them, and decodes it there with UnpackMemory.
inline void UnpackThroughMemory(TStream& source, TStream& destination) {
    const PayloadHeader header = payload::ReadPayloadHeader(source);
    const std::size_t size = PayloadHeader::Size + std::size_t{header.packed_size};
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    header.Serialize(bytes.get());
    source.ReadBuffer(bytes.get() + PayloadHeader::Size, header.packed_size);
    payload::UnpackMemory(bytes.get(), size, destination);
}

// The two decoders that take a stream, with UnpackStream's contract of reads
// and allocations.
inline constexpr Decoder StreamDecoders[] = {{"Fast", UnpackStream},
                                             {"Reference", payload::UnpackStreamReference}};
inline constexpr Decoder Decoders[] = {
    StreamDecoders[0], StreamDecoders[1], {"Memory", UnpackThroughMemory}};

// "<decoder>_<case>", for suites over Combine(ValuesIn(Decoders), cases that
// have a `name`).
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Decoder, Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

}  // namespace testpayload
