#include "tools/paypack/ToolFailure.h"

#include <cstring>

ToolFailure ToolFailure::FromErrno(std::string file, const std::string& what, int errno_value) {
    return ToolFailure(std::move(file), what + ": " + std::strerror(errno_value));
}
