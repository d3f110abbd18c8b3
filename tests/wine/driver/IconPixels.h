#pragma once
// An icon as it looks when drawn, to compare with what the screen shows.

#include <windows.h>

#include <cstdint>
#include <vector>

namespace rigdriver {

// Draws `icon` at `size` x `size` on a block of `background` and returns the
// block as 0x00RRGGBB pixels, top-down. Raises DriverError when the drawing
// surface cannot be made.
std::vector<uint32_t> RenderIcon(HICON icon, int size, COLORREF background);

}  // namespace rigdriver
