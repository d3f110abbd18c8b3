#pragma once
// Byte streams. Callers that need an exact count use ReadBuffer/WriteBuffer,
// which raise EReadError/EWriteError on a short transfer; a count of 0 does
// nothing. Concrete streams implement Read/Write, which may transfer less.

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Transfers up to count bytes and returns how many were transferred.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;

    // Bytes left to read from the current position, or -1 when the stream
    // cannot tell (a pipe, say).
    virtual std::int64_t Remaining() const { return -1; }

    // Reads exactly count bytes or raises EReadError.
    void ReadBuffer(void* buffer, std::size_t count);
    // Writes exactly count bytes or raises EWriteError.
    void WriteBuffer(const void* buffer, std::size_t count);
};

// A read-only stream over bytes that someone else owns (a module resource, a
// mapped file, a test fixture). The bytes must outlive the stream.
class TReadOnlyMemoryStream : public TStream {
public:
    TReadOnlyMemoryStream(const void* data, std::size_t size);
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;  // always 0
    std::int64_t Remaining() const override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A growable in-memory stream that owns its bytes.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> initial);
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Remaining() const override;

    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }
    std::vector<std::uint8_t> TakeBytes() noexcept { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t readPosition_ = 0;
};
