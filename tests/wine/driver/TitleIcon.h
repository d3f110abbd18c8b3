#pragma once
// Whether a window's title bar shows a given icon resource of a program
// file, judged from the screen: the icon, drawn at title-bar size, is looked
// for near the left end of the title bar, comparing its opaque pixels.

#include <windows.h>

#include <string>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

// One look at the title bar. `answer`: {"score": share of the icon's opaque
// pixels found equal on the screen at the best place (also `score`), "x",
// "y": that place (screen), "default_score": the same for the system's
// default application icon, for comparison}. The screen may show the frame
// a moment after the program has painted it: a caller that expects the icon
// looks again until the score is high enough.
struct TitleIconLook {
    double score = 0.0;
    Json answer;
};
TitleIconLook MatchTitleBarIcon(HWND window, const std::wstring& programFile, const std::wstring& iconName);

}  // namespace rigdriver
