#pragma once
// A stream over a file of the native (POSIX) system, for the tools and tests.
// The Windows program has its own file stream over CreateFileW.

#include <cstdio>
#include <string>

#include "platform/base/Stream.h"

class TStdioStream : public TStream {
public:
    enum class Mode { Read, Create };
    // Opens path (UTF-8). Raises EFOpenError or EFCreateError.
    TStdioStream(const std::string& path, Mode mode);
    // Wraps an already open file (stdin, stdout) without owning it.
    explicit TStdioStream(std::FILE* borrowed);
    ~TStdioStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Remaining() const override;

    // Flushes buffered bytes to the system; raises EWriteError when that fails.
    void Flush();

private:
    std::FILE* file_;
    bool owned_;
};
