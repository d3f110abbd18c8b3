#include "tests/wine/driver/DriverError.h"

#include <windows.h>

namespace rigdriver {

void ThrowLastError(const std::string& call) {
    throw DriverError(call + " failed, error " + std::to_string(GetLastError()));
}

}  // namespace rigdriver
