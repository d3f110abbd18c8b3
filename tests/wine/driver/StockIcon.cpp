#include "tests/wine/driver/StockIcon.h"

#include <string>

#include "tests/wine/driver/DriverError.h"
#include "tests/wine/driver/IconPixels.h"
#include "tests/wine/driver/ScreenPixels.h"

namespace rigdriver {

namespace {

struct Candidate {
    const char* name;
    LPCWSTR id;
};

}  // namespace

StockIconLook LookForStockIcon(HWND control) {
    static const Candidate Candidates[] = {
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
    for (const auto& c : Candidates) {
        HICON icon = LoadIconW(nullptr, c.id);
        if (!icon) continue;
        const std::vector<uint32_t> drawn =
            RenderIcon(icon, size, RGB((background >> 16) & 255, (background >> 8) & 255, background & 255));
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
    StockIconLook look;
    look.recognised = best && bestScore >= 0.95;
    look.answer = Json::Object();
    look.answer.Set("stock", look.recognised ? Json(best) : Json());
    look.answer.Set("scores", std::move(scores));
    return look;
}

}  // namespace rigdriver
