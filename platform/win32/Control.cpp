#include "platform/win32/Control.h"

void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    PlaceWindow(scrollX_, scrollY_);
}

void TControl::PlaceWindow(int scrollX, int scrollY) {
    scrollX_ = scrollX;
    scrollY_ = scrollY;
    if (HWND window = WindowHandle()) {
        SetWindowPos(window, nullptr, left_ - scrollX, top_ - scrollY, width_, height_,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
