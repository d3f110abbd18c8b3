#pragma once
// Drawing on a device context with a brush and a font that the caller sets
// as plain values; the canvas turns them into GDI objects when it draws.

#include <string>

#include "platform/win32/Gdi.h"
#include "platform/windowless/Color.h"

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

enum TBrushStyle { bsSolid, bsClear };

struct TBrush {
    TColor Color = clWhite;
    // bsClear: FillRect paints nothing and text is drawn without background.
    TBrushStyle Style = bsSolid;
};

struct TFont {
    std::wstring Name;
    int Height = -12;  // negative: character height, positive: cell height, in pixels
    int Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;

    // The font a new canvas starts with. On a system whose ANSI code page is
    // Shift-JIS (Far-East support, code page 932): "ＭＳ Ｐゴシック",
    // SHIFTJIS_CHARSET. On any other system that has a font for Japanese the
    // same request, so that the program's Japanese texts do not come out as
    // boxes: asking for the Shift-JIS charset makes the font mapper take the
    // nearest installed Japanese face when that one is missing. Only where
    // no font can show Japanese at all: "MS Sans Serif", DEFAULT_CHARSET.
    static TFont CanvasDefault();
};

// Creates the GDI font for a font description. Raises EWin32Error.
FontHandle CreateFontFor(const TFont& font);

// The RGB value of a colour, system colours resolved.
COLORREF ColorToRgb(TColor color) noexcept;

class TCanvas {
public:
    // Draws on dc, which must outlive the canvas; the canvas selects its own
    // font into it and puts the original back when it goes.
    explicit TCanvas(HDC dc);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    ~TCanvas();

    TBrush Brush;
    TFont Font = TFont::CanvasDefault();

    // Fills the rectangle with the brush; the right column and the bottom row
    // are not part of it. Raises EWin32Error.
    void FillRect(const TRect& rect);

    // Draws one line of text once, the top-left corner of its character cell
    // at (x, y), without wrapping, in the font's colour; with a solid brush
    // the cell's background is the brush colour. Raises EWin32Error.
    void TextOut(int x, int y, const std::wstring& text);

    HDC Handle() const noexcept { return dc_; }

private:
    void SelectFont();

    HDC dc_;
    FontHandle font_;
    TFont selected_;
    HGDIOBJ originalFont_ = nullptr;
};
