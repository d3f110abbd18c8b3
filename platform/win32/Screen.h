#pragma once
// The screen: the primary display's size in pixels (the whole display, not
// its work area, whatever monitor shows the window).

class TScreen {
public:
    int Width() const noexcept;
    int Height() const noexcept;
};

// The program's one screen object, set up before the entry runs.
extern TScreen* const Screen;
