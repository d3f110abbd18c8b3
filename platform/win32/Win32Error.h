#pragma once
// The one exception for a failed Windows call: the message names the call
// and the system's error code and text.

#include "platform/base/Exceptions.h"
#include "platform/win32/WinApi.h"

// The cause of a failed call as the messages add it: "エラー 5: " and the
// system's own description of code, in the user's language (the number
// alone when the system has no text for it).
std::string SystemErrorCause(DWORD code);

class EWin32Error : public Exception {
public:
    // function: the name of the call that failed ("CreateWindowExW");
    // code: its error, by default the thread's last-error value.
    explicit EWin32Error(const char* function, DWORD code = GetLastError());
};
