#pragma once
// A destination that keeps nothing and counts what it is given, so that a
// decode is timed without the cost of storing its output.

#include <cstddef>
#include <cstdint>

#include "platform/base/Stream.h"

namespace bench {

class TCountingSink : public TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        written_ += count;
        ++writes_;
        return count;
    }

    std::uint64_t Written() const noexcept { return written_; }
    std::uint64_t Writes() const noexcept { return writes_; }

private:
    std::uint64_t written_ = 0;
    std::uint64_t writes_ = 0;
};

}  // namespace bench
