#include "platform/base/Stream.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Exceptions.h"

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (count == 0) return;
    if (Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count == 0) return;
    if (Write(buffer, count) != count) throw EWriteError();
}

TReadOnlyMemoryStream::TReadOnlyMemoryStream(const void* data, std::size_t size)
    : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

std::size_t TReadOnlyMemoryStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, size_ - position_);
    if (n != 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

std::size_t TReadOnlyMemoryStream::Write(const void*, std::size_t) { return 0; }

std::int64_t TReadOnlyMemoryStream::Remaining() const {
    return static_cast<std::int64_t>(size_ - position_);
}

TMemoryStream::TMemoryStream(std::vector<std::uint8_t> initial) : bytes_(std::move(initial)) {}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, bytes_.size() - readPosition_);
    if (n != 0) std::memcpy(buffer, bytes_.data() + readPosition_, n);
    readPosition_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), p, p + count);
    return count;
}

std::int64_t TMemoryStream::Remaining() const {
    return static_cast<std::int64_t>(bytes_.size() - readPosition_);
}
