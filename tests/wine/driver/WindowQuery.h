#pragma once
// What a player could learn about windows by looking at them: top-level
// windows found by caption, their frame, style and owner, and their controls
// with texts, places, state and keyboard focus.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

std::wstring WindowText(HWND window);
std::wstring WindowClass(HWND window);

// Every top-level window of the current desktop, hidden ones included.
std::vector<HWND> TopLevelWindows();

// Visible top-level windows whose caption is exactly `caption` (and whose
// class is `windowClass`, unless that is empty).
std::vector<HWND> FindVisibleByCaption(const std::wstring& caption, const std::wstring& windowClass = {});

// hwnd, pid, tid, exe (image path), class, caption, rect (screen, [l,t,r,b]), client (screen,
// [l,t,r,b]), style, exstyle, owner, visible, enabled, iconic, zoomed.
Json DescribeWindow(HWND window);

// DescribeWindow plus "focus" and "active" (the windows holding the keyboard
// focus and the activation in the window's thread), "foreground" (the
// desktop's foreground window) and "children": every descendant with its class, caption,
// id, style, enabled, visible, focused, "x","y","w","h" relative to the
// top-level window's client area and "px","py" relative to its own parent's
// client area, and "parent".
Json DescribeWindowTree(HWND window);

// Parses a decimal window handle as printed by the functions above; raises
// DriverError when it names no window.
HWND ParseWindow(const std::string& text);

}  // namespace rigdriver
