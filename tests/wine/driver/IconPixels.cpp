#include "tests/wine/driver/IconPixels.h"

#include "tests/wine/driver/PixelSurface.h"

namespace rigdriver {

std::vector<uint32_t> RenderIcon(HICON icon, int size, COLORREF background) {
    PixelSurface surface(size, size);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, size, size};
    FillRect(surface.Dc(), &all, brush);
    DeleteObject(brush);
    DrawIconEx(surface.Dc(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    return surface.Pixels();
}

}  // namespace rigdriver
