#pragma once
// Pixels as they are on the screen (the composed desktop), never from a
// program's own bitmap: what a player sees at a place of a window.

#include <windows.h>

#include <cstdint>
#include <vector>

namespace rigdriver {

// A block of the screen, row by row, 0x00RRGGBB per pixel.
struct ScreenBlock {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// Copies the screen rectangle at (left, top) of the given size. Parts outside
// the screen read as black. Raises DriverError when the copy fails.
ScreenBlock GrabScreen(int left, int top, int width, int height);

// The same block given in the client coordinates of `window`.
ScreenBlock GrabClient(HWND window, int x, int y, int width, int height);

}  // namespace rigdriver
