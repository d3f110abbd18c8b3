#pragma once
// Colours as the window layer stores them: an RGB value laid out as the
// Windows API takes it (red in the low byte, blue in bits 16 to 23), or one
// of the system's colours, marked by the top bit, with its system index in
// the low byte.

#include <cstdint>

using TColor = std::uint32_t;

inline constexpr TColor SystemColorFlag = 0x80000000u;
constexpr TColor SystemColor(int index) { return SystemColorFlag | static_cast<TColor>(index); }
constexpr bool IsSystemColor(TColor color) { return (color & SystemColorFlag) != 0; }
constexpr int SystemColorIndex(TColor color) { return static_cast<int>(color & 0xFF); }
constexpr TColor RgbColor(int red, int green, int blue) {
    return static_cast<TColor>(red & 0xFF) | static_cast<TColor>(green & 0xFF) << 8 |
           static_cast<TColor>(blue & 0xFF) << 16;
}

// The system indices are those of the Windows API (COLOR_WINDOWTEXT = 8,
// COLOR_BTNFACE = 15).
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBlack = RgbColor(0, 0, 0);
inline constexpr TColor clWhite = RgbColor(255, 255, 255);
