#pragma once
// A failure of paypack itself (not of the payload library), with the file it
// concerns; main prints it as one line "paypack: <file>: <reason>".

#include <string>

#include "platform/base/Exceptions.h"

namespace paypack {

class ToolFailure : public Exception {
public:
    ToolFailure(std::string file, const std::string& reason) : Exception(reason), file_(std::move(file)) {}
    // Adds the system's text for errnoValue to the reason.
    static ToolFailure FromErrno(std::string file, const std::string& what, int errnoValue);
    const std::string& File() const noexcept { return file_; }

private:
    std::string file_;
};

}  // namespace paypack
