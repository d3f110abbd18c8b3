#pragma once
// The literal decoder: every step taken one byte at a time, in the order the
// format describes, with signed 32-bit counters. It is the oracle that the
// tests and the fuzzers hold UnpackStream against, and a benchmark baseline;
// the updater never links it.
//
// Same contract as UnpackStream (UnpackStream.h): the same two reads, the same
// writes, the same two allocations, and the same exception with the same
// offset for the same damage.

class TStream;

void UnpackStreamReference(TStream& source, TStream& destination);
