#pragma once
// A command that cannot be carried out; the command loop turns it into an
// {"error": ...} answer and keeps serving.

#include <stdexcept>
#include <string>

namespace rigdriver {

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises DriverError naming the failed call and GetLastError().
[[noreturn]] void ThrowLastError(const std::string& call);

}  // namespace rigdriver
