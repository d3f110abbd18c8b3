#pragma once
// The one exception hierarchy of the program. Every error the player or the
// packer's user can see is one of these, and each carries the text shown.
// Messages are UTF-8; the Windows layer turns them into UTF-16 when it shows
// them.

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Streams. Where the system said why a transfer or a create failed, cause
// is its description (UTF-8), added to the message in parentheses so that
// the player and support can tell a full disk from a refused access.
class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError {
public:
    EReadError();
};
class EWriteError : public EStreamError {
public:
    explicit EWriteError(const std::string& cause = {});
};
// A file that cannot be created; the message names the path (UTF-8).
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& path, const std::string& cause = {});
};
// A file that cannot be opened for reading; the message names the path.
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& path);
};

// A module resource that does not exist; the message names the resource.
class EResNotFound : public Exception {
public:
    explicit EResNotFound(const std::string& name);
};

// Registry access. Raised with one of the two named constructors.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
    static ERegistryException InvalidType(const std::string& valueName);
    static ERegistryException ReadFailed(const std::string& valueName);
};

// Substitutes each "%s" in a message template, in order.
std::string FormatMessage(const char* templ, const std::string& arg);

// message followed by "（cause）", or message alone when cause is empty.
std::string WithCause(const std::string& message, const std::string& cause);
