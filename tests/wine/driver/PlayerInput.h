#pragma once
// Input as a player gives it: the mouse and the keyboard through SendInput,
// so the program gets the same messages, in the same order, as from real
// hardware. Each call brings the target's top-level window to the front
// first.

#include <windows.h>

#include <string>

namespace rigdriver {

// Left click at the centre of `window` (a control or a top-level window).
void ClickCentre(HWND window);

// Left click at a screen point after bringing `window` to the front.
void ClickAt(HWND window, POINT screen);

// Left click on the close box of the title bar of top-level `window`.
void ClickCloseBox(HWND window);

// Keys such as "alt+f4", "tab", "shift+tab", "return", "space", "escape",
// sent to the foreground after bringing `window` to the front. Chords
// separated by spaces ("enter alt+f4") go one after the other, in one burst
// of input.
void PressKeys(HWND window, const std::string& spec);

// A left click at the centre of `window` and then the keys of `spec` (as
// for PressKeys), in one burst: the program finds the keys queued when it
// handles the click.
void ClickThenKeys(HWND window, const std::string& spec);

// What a drag saw of the program: whether its window came to the front,
// whether it entered its sizing (or moving) loop before the moves went, and
// whether the frame followed them to the end before the button went up.
struct DragSeen {
    bool front = false;
    bool sizing = false;
    bool followed = false;
};
// Press the left button at `from`, move in steps to `to`, release: a drag of
// a frame edge or a title bar.
DragSeen Drag(HWND window, POINT from, POINT to);

// Brings the top-level window of `window` to the front; returns whether it
// became the foreground window.
bool BringToFront(HWND window);

}  // namespace rigdriver
