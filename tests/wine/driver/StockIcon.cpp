#include "StockIcon.h"

#include <string>

#include "DriverError.h"
#include "ScreenPixels.h"

namespace {

struct Candidate {
    const char* name;
    LPCWSTR id;
};

// Draws `icon` on a `size` x `size` block of `background` and returns it as
// 0x00RRGGBB pixels, top-down.
std::vector<uint32_t> Render(HICON icon, int size, uint32_t background)
{
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap) {
        DeleteDC(memory);
        ThrowLastError("CreateDIBSection");
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(RGB((background >> 16) & 255, (background >> 8) & 255, background & 255));
    RECT all{0, 0, size, size};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> out(p, p + static_cast<size_t>(size) * static_cast<size_t>(size));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    for (auto& v : out) v &= 0x00FFFFFFu;
    return out;
}

}  // namespace

Json IdentifyStockIcon(HWND control)
{
    static const Candidate candidates[] = {
        {"IDI_HAND", IDI_HAND},
        {"IDI_QUESTION", IDI_QUESTION},
        {"IDI_EXCLAMATION", IDI_EXCLAMATION},
        {"IDI_ASTERISK", IDI_ASTERISK},
    };
    const int size = GetSystemMetrics(SM_CXICON);
    const ScreenBlock shown = GrabClient(control, 0, 0, size, size);
    const uint32_t background = shown.At(0, 0);
    Json scores = Json::Object();
    const char* best = nullptr;
    double bestScore = 0.0;
    for (const auto& c : candidates) {
        HICON icon = LoadIconW(nullptr, c.id);
        if (!icon) continue;
        const std::vector<uint32_t> drawn = Render(icon, size, background);
        size_t equal = 0;
        for (size_t i = 0; i < drawn.size(); ++i) {
            if (drawn[i] == shown.pixels[i]) ++equal;
        }
        const double score = static_cast<double>(equal) / static_cast<double>(drawn.size());
        scores.Set(c.name, Json(score));
        if (score > bestScore) {
            bestScore = score;
            best = c.name;
        }
    }
    Json j = Json::Object();
    j.Set("stock", best && bestScore >= 0.95 ? Json(best) : Json());
    j.Set("scores", std::move(scores));
    return j;
}
