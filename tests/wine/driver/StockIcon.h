#pragma once
// Which of the system's stock icons (stop, question, warning, information) a
// control shows, judged from the screen: each candidate is drawn on the
// control's own background and compared pixel by pixel.

#include <windows.h>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

// {"stock": "IDI_HAND" | "IDI_QUESTION" | "IDI_EXCLAMATION" | "IDI_ASTERISK"
//  | null, "scores": {name: share of equal pixels}}; "stock" is the best
// candidate when at least 95 % of its pixels agree.
Json IdentifyStockIcon(HWND control);

}  // namespace rigdriver
