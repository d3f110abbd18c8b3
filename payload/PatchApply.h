#pragma once
// Applying a patch (PatchFormat.h): the patch's payload is decoded by
// UnpackStream into a sink that carries out its records against the base and
// writes the target. Memory: the decoder's (the token stream and its window),
// PatchTargetChunk bytes of target and PatchBaseBuffer bytes of base; never
// the whole base or target.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "payload/PatchFormat.h"
#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"

namespace payload {

// The base's bytes as the patch reads them: at any offset, in any order.
class PatchBase {
public:
    virtual ~PatchBase() = default;
    // Reads exactly count bytes starting at offset, or throws (EReadError when
    // the base holds fewer bytes than that).
    virtual void ReadAt(std::uint32_t offset, void* buffer, std::size_t count) = 0;
};

// A base held in memory by someone else; the bytes must outlive it.
class MemoryPatchBase : public PatchBase {
public:
    MemoryPatchBase(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    void ReadAt(std::uint32_t offset, void* buffer, std::size_t count) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The target goes out in writes of this many bytes, the last one shorter: the
// same slices as UnpackStream's.
constexpr std::size_t PatchTargetChunk = 0x100000;
// The base is read in stretches of at most this many bytes.
constexpr std::size_t PatchBaseBuffer = 0x40000;

// Carries out a record stream as it is written, in slices of any size (every
// field may be split between two writes), against base, writing the target
// to destination in PatchTargetChunk writes. Throws, from Write, EPayloadError
// for a record that breaks the rules (the Patch kinds of DamageKind, naming the
// offset in the record stream of the field found wrong) and what base.ReadAt
// and destination throw.
class PatchRecordSink final : public TStream {
public:
    PatchRecordSink(PatchBase& base, std::uint32_t baseSize, std::uint32_t targetSize, TStream& destination);
    ~PatchRecordSink() override;

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* data, std::size_t count) override;

    // Checks that the stream ended with the record that completes the target
    // (EPayloadError PatchEnded otherwise) and writes the rest of it.
    void Finish();

private:
    enum class Field : std::uint8_t { CopyLength, DiffCount, Gap, Value, InsertLength, Inserted, Seek, Done };

    void Feed(const std::uint8_t* p, std::size_t count);
    void Begin(Field field);
    void TakeNumber(std::uint32_t n);
    void TakeValue(std::uint8_t value);
    void EndDiffs();
    void Fill();
    void ReadBase(std::uint8_t* byte);
    void CopyBase(std::uint32_t count);
    void Emit(const std::uint8_t* data, std::size_t count);

    PatchBase& base_;
    const std::uint32_t baseSize_;
    const std::uint32_t targetSize_;
    TStream& destination_;

    Field field_;
    long long offset_ = 0;      // record-stream bytes taken
    long long fieldStart_ = 0;  // where the field being read began
    std::uint64_t number_ = 0;
    unsigned shift_ = 0;
    std::uint32_t copyLeft_ = 0;
    std::uint32_t left_ = 0;  // differences of the copy, or bytes of the insert, still to come
    std::uint32_t baseAt_ = 0;
    std::uint32_t targetAt_ = 0;

    std::unique_ptr<std::uint8_t[]> target_;
    std::size_t held_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t bufferStart_ = 0;
    std::uint32_t bufferLength_ = 0;
};

// Reads the 24-byte header from the front of source and checks that this
// decoder can apply the patch: the magic and the version, both sizes below
// 2^31. Throws EReadError when source is shorter than 24 bytes, EPayloadError
// naming offset 0 (magic), 4 (version), 8 or 16 (a size of 2^31 or more).
PatchHeader ReadPatchHeader(TStream& source);

// The CRC-32 of size bytes of the base, read in PatchBaseBuffer stretches.
std::uint32_t BaseCrc(PatchBase& base, std::uint32_t size);

// Applies the patch that source holds (header first) to base, which the caller
// has identified by the header's base_size and base_crc32, and writes the
// target to destination in PatchTargetChunk writes. Returns the header.
//
// Throws what ReadPatchHeader and UnpackVerified throw (the payload's errors
// name offsets in the payload that follows the patch header), what
// base.ReadAt and destination throw, and EPayloadError for records that break
// the rules (naming the record field's offset in the record stream: the
// Patch kinds of DamageKind), or for a target whose CRC-32 differs from the header's
// (offset 20). The target check comes after the last write: on
// any error the caller must discard what destination holds. It decodes with
// its build's window, so it shares the decoders' inline namespace.
inline namespace PAYLOAD_WINDOW_VARIANT {
PatchHeader ApplyPatch(TStream& source, PatchBase& base, TStream& destination);
}

}  // namespace payload
