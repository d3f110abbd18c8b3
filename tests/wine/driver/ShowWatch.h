#pragma once
// Records every top-level window of other processes that is created or
// shown while the watch is on, even one gone again in between two looks: the
// proof that a program showed nothing.

#include <windows.h>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

class ShowWatch {
public:
    ShowWatch();  // starts watching
    ~ShowWatch();
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;

    // The windows seen so far: [{"event": "create" | "show", "hwnd",
    // "caption", "class", "pid"}].
    Json Seen() const;

private:
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                                 DWORD);
    HWINEVENTHOOK hook_ = nullptr;
    Json seen_;
};

}  // namespace rigdriver
