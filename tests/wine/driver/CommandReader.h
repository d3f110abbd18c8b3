#pragma once
// Reads the harness's command lines from standard input on a thread of its
// own, so the driver's main thread can keep pumping window messages (win
// event hooks and its own cover window need that) while it waits.

#include <windows.h>

#include <deque>
#include <string>

namespace rigdriver {

class CommandReader {
public:
    CommandReader();  // starts the reading thread
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    // Signalled while a line is waiting or the input has ended.
    HANDLE Ready() const { return ready_; }

    // Takes the next complete line (without its line end); false when none
    // is waiting. `ended` tells whether the input is closed.
    bool Take(std::string& line, bool& ended);

private:
    static DWORD WINAPI Run(void* self);
    void ReadAll();

    HANDLE ready_;
    HANDLE thread_ = nullptr;
    CRITICAL_SECTION lock_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

}  // namespace rigdriver
