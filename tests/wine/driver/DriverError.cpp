#include "DriverError.h"

#include <windows.h>

void ThrowLastError(const std::string& call)
{
    throw DriverError(call + " failed, error " + std::to_string(GetLastError()));
}
