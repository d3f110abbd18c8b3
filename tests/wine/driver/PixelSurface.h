#pragma once
// A drawing surface in memory whose pixels can be read back: where the
// driver copies the screen to and draws icons on for comparison.

#include <windows.h>

#include <cstdint>
#include <vector>

namespace rigdriver {

class PixelSurface {
public:
    // A `width` x `height` surface, 32 bits per pixel. Raises DriverError
    // when it cannot be made.
    PixelSurface(int width, int height);
    ~PixelSurface();
    PixelSurface(const PixelSurface&) = delete;
    PixelSurface& operator=(const PixelSurface&) = delete;

    // The device context to draw on.
    HDC Dc() const { return dc_; }

    // What has been drawn, row by row from the top, 0x00RRGGBB per pixel.
    std::vector<uint32_t> Pixels() const;

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

}  // namespace rigdriver
