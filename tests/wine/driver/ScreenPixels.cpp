#include "ScreenPixels.h"

#include "DriverError.h"

namespace {

class ScreenDc {
public:
    ScreenDc() : dc_(GetDC(nullptr)) { if (!dc_) ThrowLastError("GetDC(NULL)"); }
    ~ScreenDc() { ReleaseDC(nullptr, dc_); }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

class MemoryDc {
public:
    explicit MemoryDc(HDC like) : dc_(CreateCompatibleDC(like)) { if (!dc_) ThrowLastError("CreateCompatibleDC"); }
    ~MemoryDc() { DeleteDC(dc_); }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, old_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace

ScreenBlock GrabScreen(int left, int top, int width, int height)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) throw DriverError("bad block size");
    ScreenDc screen;
    MemoryDc memory(screen.Get());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) ThrowLastError("CreateDIBSection");
    ScreenBlock block;
    {
        Selection selected(memory.Get(), bitmap);
        if (!BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), left, top, SRCCOPY)) {
            DeleteObject(bitmap);
            ThrowLastError("BitBlt");
        }
        GdiFlush();
        block.width = width;
        block.height = height;
        const auto* source = static_cast<const uint32_t*>(bits);
        block.pixels.assign(source, source + static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    DeleteObject(bitmap);
    for (auto& p : block.pixels) p &= 0x00FFFFFFu;
    return block;
}

ScreenBlock GrabClient(HWND window, int x, int y, int width, int height)
{
    POINT origin{x, y};
    if (!ClientToScreen(window, &origin)) ThrowLastError("ClientToScreen");
    return GrabScreen(origin.x, origin.y, width, height);
}
