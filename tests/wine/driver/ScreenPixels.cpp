#include "tests/wine/driver/ScreenPixels.h"

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/PixelSurface.h"

namespace rigdriver {

namespace {

class ScreenDc {
public:
    ScreenDc() : dc_(GetDC(nullptr)) {
        if (!dc_) ThrowLastError("GetDC(NULL)");
    }
    ~ScreenDc() { ReleaseDC(nullptr, dc_); }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

}  // namespace

ScreenBlock GrabScreen(int left, int top, int width, int height) {
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) throw DriverError("bad block size");
    ScreenDc screen;
    PixelSurface surface(width, height);
    if (!BitBlt(surface.Dc(), 0, 0, width, height, screen.Get(), left, top, SRCCOPY))
        ThrowLastError("BitBlt");
    ScreenBlock block;
    block.width = width;
    block.height = height;
    block.pixels = surface.Pixels();
    return block;
}

ScreenBlock GrabClient(HWND window, int x, int y, int width, int height) {
    POINT origin{x, y};
    if (!ClientToScreen(window, &origin)) ThrowLastError("ClientToScreen");
    return GrabScreen(origin.x, origin.y, width, height);
}

}  // namespace rigdriver
