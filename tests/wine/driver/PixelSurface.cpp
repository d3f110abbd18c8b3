#include "tests/wine/driver/PixelSurface.h"

#include "tests/wine/driver/DriverError.h"

namespace rigdriver {

PixelSurface::PixelSurface(int width, int height) : width_(width), height_(height) {
    HDC screen = GetDC(nullptr);
    if (!screen) ThrowLastError("GetDC(NULL)");
    dc_ = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = dc_ ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits_, nullptr, 0) : nullptr;
    const DWORD error = GetLastError();
    ReleaseDC(nullptr, screen);
    if (!bitmap_) {
        if (dc_) DeleteDC(dc_);
        SetLastError(error);
        ThrowLastError(dc_ ? "CreateDIBSection" : "CreateCompatibleDC");
    }
    old_ = SelectObject(dc_, bitmap_);
}

PixelSurface::~PixelSurface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

std::vector<uint32_t> PixelSurface::Pixels() const {
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits_);
    std::vector<uint32_t> out(p, p + static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (auto& v : out) v &= 0x00FFFFFFu;
    return out;
}

}  // namespace rigdriver
