#include "platform/base/FileStream.h"

#include <sys/stat.h>

#include "platform/base/Exceptions.h"

TStdioStream::TStdioStream(const std::string& path, Mode mode)
    : file_(std::fopen(path.c_str(), mode == Mode::Read ? "rb" : "wb")), owned_(true) {
    if (!file_) {
        if (mode == Mode::Read) throw EFOpenError(path);
        throw EFCreateError(path);
    }
}

TStdioStream::TStdioStream(std::FILE* borrowed) : file_(borrowed), owned_(false) {}

TStdioStream::~TStdioStream() {
    if (owned_) std::fclose(file_);
}

std::size_t TStdioStream::Read(void* buffer, std::size_t count) {
    return std::fread(buffer, 1, count, file_);
}

std::size_t TStdioStream::Write(const void* buffer, std::size_t count) {
    return std::fwrite(buffer, 1, count, file_);
}

std::int64_t TStdioStream::Remaining() const {
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const long position = std::ftell(file_);
    if (position < 0 || position > st.st_size) return -1;
    return static_cast<std::int64_t>(st.st_size - position);
}

void TStdioStream::Flush() {
    if (std::fflush(file_) != 0) throw EWriteError();
}
