#pragma once
// Which of the system's stock icons (stop, question, warning, information) a
// control shows, judged from the screen: each candidate is drawn on the
// control's own background and compared pixel by pixel.

#include <windows.h>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

// One look at the screen over the control. `answer`: {"stock": "IDI_HAND" |
// "IDI_QUESTION" | "IDI_EXCLAMATION" | "IDI_ASTERISK" | null, "scores":
// {name: share of equal pixels}}; "stock" is the best candidate when at
// least 95 % of its pixels agree, and then `recognised` is set. The screen
// may show a program's painting a moment after the program has done it: a
// caller that expects an icon looks again until one is recognised.
struct StockIconLook {
    bool recognised = false;
    Json answer;
};
StockIconLook LookForStockIcon(HWND control);

}  // namespace rigdriver
