#include "tests/wine/driver/TitleIcon.h"

#include <vector>

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/IconPixels.h"
#include "tests/wine/driver/ResourceModule.h"
#include "tests/wine/driver/ScreenPixels.h"

namespace rigdriver {

namespace {

struct Match {
    double score = 0.0;
    int x = 0;
    int y = 0;
};

// Best place of the icon's opaque pixels within the block.
Match BestPlace(HICON icon, int size, const ScreenBlock& block) {
    const std::vector<uint32_t> onBlack = RenderIcon(icon, size, RGB(0, 0, 0));
    const std::vector<uint32_t> onWhite = RenderIcon(icon, size, RGB(255, 255, 255));
    std::vector<size_t> opaque;
    for (size_t i = 0; i < onBlack.size(); ++i) {
        if (onBlack[i] == onWhite[i]) opaque.push_back(i);
    }
    Match best;
    if (opaque.empty()) return best;
    for (int y = 0; y + size <= block.height; ++y) {
        for (int x = 0; x + size <= block.width; ++x) {
            size_t equal = 0;
            for (size_t i : opaque) {
                const int px = x + static_cast<int>(i % static_cast<size_t>(size));
                const int py = y + static_cast<int>(i / static_cast<size_t>(size));
                if (block.At(px, py) == onBlack[i]) ++equal;
            }
            const double score = static_cast<double>(equal) / static_cast<double>(opaque.size());
            if (score > best.score) best = Match{score, x, y};
        }
    }
    return best;
}

}  // namespace

TitleIconLook MatchTitleBarIcon(HWND window, const std::wstring& programFile, const std::wstring& iconName) {
    RECT outer{};
    if (!GetWindowRect(window, &outer)) ThrowLastError("GetWindowRect");
    TITLEBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (!GetTitleBarInfo(window, &bar)) ThrowLastError("GetTitleBarInfo");
    // The icon sits left of the caption text, inside the frame.
    const int width = std::max<int>(40, bar.rcTitleBar.left - outer.left + 8);
    const int height = std::max<int>(24, bar.rcTitleBar.bottom - outer.top + 2);
    const ScreenBlock block = GrabScreen(outer.left, outer.top, width, height);
    const int size = GetSystemMetrics(SM_CXSMICON);

    ResourceModule module(programFile);
    Match best;
    // Drawn from the small image the loader makes, or from the large one
    // shrunk while drawing: windows show either.
    for (const int loadSize : {size, GetSystemMetrics(SM_CXICON)}) {
        HICON icon =
            static_cast<HICON>(LoadImageW(module.Get(), iconName.c_str(), IMAGE_ICON, loadSize, loadSize, 0));
        if (!icon) continue;
        const Match m = BestPlace(icon, size, block);
        DestroyIcon(icon);
        if (m.score > best.score) best = m;
    }
    const Match fallback = BestPlace(LoadIconW(nullptr, IDI_APPLICATION), size, block);
    TitleIconLook look;
    look.score = best.score;
    look.answer = Json::Object();
    look.answer.Set("score", Json(best.score))
        .Set("x", Json(static_cast<long>(outer.left + best.x)))
        .Set("y", Json(static_cast<long>(outer.top + best.y)))
        .Set("default_score", Json(fallback.score));
    return look;
}

}  // namespace rigdriver
