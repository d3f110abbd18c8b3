#pragma once
// The literal decoder: every step taken one byte at a time, in the order the
// format describes, counting the output in signed 32-bit integers (input
// positions in 64 bits: the slack and the closing flag byte of a stream of
// 2^31 - 1 bytes lie past 2^31 - 1). It is the oracle that the tests and the
// fuzzers hold UnpackStream against, and a benchmark baseline; the updater
// never links it.
//
// Same contract as UnpackStream (UnpackStream.h): the same two reads, the same
// writes, the same two allocations, and the same exception with the same
// offset for the same damage.

#include "payload/UnpackStream.h"

namespace payload {
inline namespace PAYLOAD_WINDOW_VARIANT {

void UnpackStreamReference(TStream& source, TStream& destination);

}  // namespace PAYLOAD_WINDOW_VARIANT
}  // namespace payload
