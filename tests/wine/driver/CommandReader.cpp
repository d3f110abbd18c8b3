#include "tests/wine/driver/CommandReader.h"

#include "tests/wine/driver/DriverError.h"

namespace rigdriver {

CommandReader::CommandReader() : ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!ready_) ThrowLastError("CreateEventW");
    InitializeCriticalSection(&lock_);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    if (!thread_) ThrowLastError("CreateThread");
}

CommandReader::~CommandReader() {
    // The thread may be blocked in ReadFile for good; the process ends right
    // after this, so it is left alone rather than waited for.
    CloseHandle(thread_);
    DeleteCriticalSection(&lock_);
    CloseHandle(ready_);
}

bool CommandReader::Take(std::string& line, bool& ended) {
    EnterCriticalSection(&lock_);
    const bool have = !lines_.empty();
    if (have) {
        line = std::move(lines_.front());
        lines_.pop_front();
    }
    ended = ended_;
    if (lines_.empty() && !ended_) ResetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return have;
}

DWORD WINAPI CommandReader::Run(void* self) {
    static_cast<CommandReader*>(self)->ReadAll();
    return 0;
}

void CommandReader::ReadAll() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            EnterCriticalSection(&lock_);
            lines_.push_back(std::move(line));
            SetEvent(ready_);
            LeaveCriticalSection(&lock_);
        }
    }
    EnterCriticalSection(&lock_);
    ended_ = true;
    SetEvent(ready_);
    LeaveCriticalSection(&lock_);
}

}  // namespace rigdriver
