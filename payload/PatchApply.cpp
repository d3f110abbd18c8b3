#include "payload/PatchApply.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "payload/ChecksumSink.h"
#include "payload/Crc32.h"
#include "payload/PayloadError.h"
#include "payload/PayloadHeader.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace payload {
namespace {

constexpr std::uint64_t MaxNumber = 0x7FFFFFFF;
constexpr unsigned MaxVarintShift = 28;  // the fifth byte's

}  // namespace

PatchRecordSink::PatchRecordSink(PatchBase& base, std::uint32_t baseSize, std::uint32_t targetSize,
                                 TStream& destination)
    : base_(base),
      baseSize_(baseSize),
      targetSize_(targetSize),
      destination_(destination),
      field_(targetSize == 0 ? Field::Done : Field::CopyLength),
      target_(new std::uint8_t[PatchTargetChunk]),
      buffer_(new std::uint8_t[PatchBaseBuffer]) {}

PatchRecordSink::~PatchRecordSink() = default;

std::size_t PatchRecordSink::Write(const void* data, std::size_t count) {
    Feed(static_cast<const std::uint8_t*>(data), count);
    return count;
}

void PatchRecordSink::Finish() {
    if (field_ != Field::Done) throw EPayloadError(DamageKind::PatchEnded, offset_);
    if (held_ > 0) destination_.WriteBuffer(target_.get(), held_);
    held_ = 0;
}


void PatchRecordSink::Feed(const std::uint8_t* p, std::size_t count) {
    const std::uint8_t* const end = p + count;
    while (p < end) {
        if (field_ == Field::Inserted) {
            const std::size_t n = std::min<std::size_t>(left_, static_cast<std::size_t>(end - p));
            Emit(p, n);
            p += n;
            offset_ += n;
            left_ -= static_cast<std::uint32_t>(n);
            if (left_ == 0) Begin(Field::Seek);
            continue;
        }
        if (field_ == Field::Done) throw EPayloadError(DamageKind::PatchTrailing, offset_);
        const std::uint8_t byte = *p++;
        ++offset_;
        if (field_ == Field::Value) {
            TakeValue(byte);
            continue;
        }
        number_ |= static_cast<std::uint64_t>(byte & 0x7F) << shift_;
        if (number_ > MaxNumber || (shift_ == MaxVarintShift && (byte & 0x80)))
            throw EPayloadError(DamageKind::PatchNumber, fieldStart_);
        if (byte & 0x80) {
            shift_ += 7;
            continue;
        }
        TakeNumber(static_cast<std::uint32_t>(number_));
    }
}

void PatchRecordSink::Begin(Field field) {
    field_ = field;
    fieldStart_ = offset_;
    number_ = 0;
    shift_ = 0;
}

void PatchRecordSink::TakeNumber(std::uint32_t n) {
    switch (field_) {
        case Field::CopyLength:
            if (n > baseSize_ - baseAt_) throw EPayloadError(DamageKind::PatchBase, fieldStart_);
            if (n > targetSize_ - targetAt_) throw EPayloadError(DamageKind::PatchTarget, fieldStart_);
            copyLeft_ = n;
            Begin(Field::DiffCount);
            return;
        case Field::DiffCount:
            if (n > copyLeft_) throw EPayloadError(DamageKind::PatchNumber, fieldStart_);
            left_ = n;
            EndDiffs();
            return;
        case Field::Gap:
            // The gap and the byte it leads to lie inside the copy.
            if (n >= copyLeft_) throw EPayloadError(DamageKind::PatchNumber, fieldStart_);
            CopyBase(n);
            copyLeft_ -= n;
            Begin(Field::Value);
            return;
        case Field::InsertLength:
            if (n > targetSize_ - targetAt_) throw EPayloadError(DamageKind::PatchTarget, fieldStart_);
            left_ = n;
            Begin(n > 0 ? Field::Inserted : Field::Seek);
            return;
        case Field::Seek: {
            const std::int64_t move = (n & 1) ? -static_cast<std::int64_t>(n >> 1) - 1 : n >> 1;
            const std::int64_t at = static_cast<std::int64_t>(baseAt_) + move;
            if (at < 0 || at > baseSize_) throw EPayloadError(DamageKind::PatchBase, fieldStart_);
            baseAt_ = static_cast<std::uint32_t>(at);
            Begin(targetAt_ == targetSize_ ? Field::Done : Field::CopyLength);
            return;
        }
        default: return;
    }
}

void PatchRecordSink::TakeValue(std::uint8_t value) {
    std::uint8_t byte;
    ReadBase(&byte);
    byte = static_cast<std::uint8_t>(byte + value);
    Emit(&byte, 1);
    --copyLeft_;
    --left_;
    EndDiffs();
}

// After the last difference of a copy, its unchanged rest.
void PatchRecordSink::EndDiffs() {
    if (left_ > 0) {
        Begin(Field::Gap);
        return;
    }
    CopyBase(copyLeft_);
    copyLeft_ = 0;
    Begin(Field::InsertLength);
}

// Makes the base buffer hold the byte at the base cursor.
void PatchRecordSink::Fill() {
    if (baseAt_ >= bufferStart_ && baseAt_ < bufferStart_ + bufferLength_) return;
    bufferLength_ = std::min<std::uint32_t>(PatchBaseBuffer, baseSize_ - baseAt_);
    bufferStart_ = baseAt_;
    base_.ReadAt(bufferStart_, buffer_.get(), bufferLength_);
}

void PatchRecordSink::ReadBase(std::uint8_t* byte) {
    Fill();
    *byte = buffer_[baseAt_ - bufferStart_];
    ++baseAt_;
}

void PatchRecordSink::CopyBase(std::uint32_t count) {
    while (count > 0) {
        Fill();
        const std::uint32_t n = std::min(count, bufferStart_ + bufferLength_ - baseAt_);
        Emit(buffer_.get() + (baseAt_ - bufferStart_), n);
        baseAt_ += n;
        count -= n;
    }
}

// The checks on each field keep the target within target_size.
void PatchRecordSink::Emit(const std::uint8_t* data, std::size_t count) {
    targetAt_ += static_cast<std::uint32_t>(count);
    while (count > 0) {
        const std::size_t n = std::min(count, PatchTargetChunk - held_);
        std::memcpy(target_.get() + held_, data, n);
        held_ += n;
        data += n;
        count -= n;
        if (held_ == PatchTargetChunk) {
            destination_.WriteBuffer(target_.get(), held_);
            held_ = 0;
        }
    }
}

void MemoryPatchBase::ReadAt(std::uint32_t offset, void* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset) throw EReadError();
    if (count > 0) std::memcpy(buffer, data_ + offset, count);
}

PatchHeader ReadPatchHeader(TStream& source) {
    std::uint8_t raw[PatchHeader::Size];
    source.ReadBuffer(raw, sizeof raw);
    const PatchHeader header = PatchHeader::Parse(raw);
    if (!header.HasMagic()) throw EPayloadError(DamageKind::PatchVersion, 0);
    if (header.version != PatchHeader::Version)
        throw EPayloadError(DamageKind::PatchVersion, PatchVersionOffset);
    if (header.base_size > PayloadHeader::MaxSize) throw EPayloadError(DamageKind::Size, PatchBaseSizeOffset);
    if (header.target_size > PayloadHeader::MaxSize)
        throw EPayloadError(DamageKind::Size, PatchTargetSizeOffset);
    return header;
}

std::uint32_t BaseCrc(PatchBase& base, std::uint32_t size) {
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[PatchBaseBuffer]);
    Crc32 crc;
    for (std::uint32_t at = 0; at < size;) {
        const std::uint32_t n = std::min<std::uint32_t>(PatchBaseBuffer, size - at);
        base.ReadAt(at, buffer.get(), n);
        crc.Update(buffer.get(), n);
        at += n;
    }
    return crc.Value();
}

inline namespace PAYLOAD_WINDOW_VARIANT {

PatchHeader ApplyPatch(TStream& source, PatchBase& base, TStream& destination) {
    const PatchHeader header = ReadPatchHeader(source);
    ChecksumSink checked(&destination);
    PatchRecordSink applier(base, header.base_size, header.target_size, checked);
    UnpackVerified(source, applier);
    applier.Finish();
    // The applier has ended the stream exactly at target_size bytes.
    if (checked.Crc() != header.target_crc32) throw EPayloadError(DamageKind::Checksum, PatchTargetCrcOffset);
    return header;
}

}  // namespace PAYLOAD_WINDOW_VARIANT
}  // namespace payload
