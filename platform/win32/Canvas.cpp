#include "platform/win32/Canvas.h"

#include "platform/win32/Win32Error.h"

namespace {

constexpr wchar_t JapaneseFace[] = L"ＭＳ Ｐゴシック";

bool IsShiftJisSystem() { return GetSystemMetrics(SM_DBCSENABLED) != 0 && GetACP() == 932; }

int CALLBACK StopAtFirstFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool HasFontForCharset(BYTE charset) {
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    LOGFONTW query{};
    query.lfCharSet = charset;
    bool found = false;
    EnumFontFamiliesExW(screen, &query, &StopAtFirstFont, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace

TFont TFont::CanvasDefault() {
    TFont font;
    if (IsShiftJisSystem() || HasFontForCharset(SHIFTJIS_CHARSET)) {
        font.Name = JapaneseFace;
        font.Charset = SHIFTJIS_CHARSET;
    } else {
        font.Name = L"MS Sans Serif";
        font.Charset = DEFAULT_CHARSET;
    }
    return font;
}

FontHandle CreateFontFor(const TFont& font) {
    HFONT handle = CreateFontW(font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               static_cast<DWORD>(font.Charset), OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               font.Name.c_str());
    if (!handle) throw EWin32Error("CreateFontW");
    return FontHandle(handle);
}

COLORREF ColorToRgb(TColor color) noexcept {
    if (IsSystemColor(color)) return GetSysColor(SystemColorIndex(color));
    return static_cast<COLORREF>(color & 0xFFFFFF);
}

TCanvas::TCanvas(HDC dc) : dc_(dc) {}

TCanvas::~TCanvas() {
    if (originalFont_) SelectObject(dc_, originalFont_);
}

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == bsClear) return;
    BrushHandle brush(CreateSolidBrush(ColorToRgb(Brush.Color)));
    if (!brush) throw EWin32Error("CreateSolidBrush");
    const RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
    if (!::FillRect(dc_, &r, brush.Get())) throw EWin32Error("FillRect");
}

void TCanvas::SelectFont() {
    if (font_ && selected_.Name == Font.Name && selected_.Height == Font.Height &&
        selected_.Charset == Font.Charset) {
        return;
    }
    FontHandle font = CreateFontFor(Font);
    HGDIOBJ previous = SelectObject(dc_, font.Get());
    if (!previous || previous == HGDI_ERROR) throw EWin32Error("SelectObject");
    if (!originalFont_) originalFont_ = previous;
    font_ = std::move(font);  // the old font is no longer selected, so it can go
    selected_ = Font;
}

void TCanvas::TextOut(int x, int y, const std::wstring& text) {
    SelectFont();
    SetTextColor(dc_, ColorToRgb(Font.Color));
    if (Brush.Style == bsClear) {
        SetBkMode(dc_, TRANSPARENT);
    } else {
        SetBkMode(dc_, OPAQUE);
        SetBkColor(dc_, ColorToRgb(Brush.Color));
    }
    SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    if (!TextOutW(dc_, x, y, text.c_str(), static_cast<int>(text.size()))) {
        throw EWin32Error("TextOutW");
    }
}
