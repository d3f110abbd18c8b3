#include "tools/paypack/messages/ToolFailure.h"

#include <cstring>

namespace paypack {

ToolFailure ToolFailure::FromErrno(std::string file, const std::string& what, int errnoValue) {
    return ToolFailure(std::move(file), what + ": " + std::strerror(errnoValue));
}

}  // namespace paypack
