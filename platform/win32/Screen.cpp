#include "platform/win32/Screen.h"

#include "platform/win32/WinApi.h"

int TScreen::Width() const noexcept { return GetSystemMetrics(SM_CXSCREEN); }
int TScreen::Height() const noexcept { return GetSystemMetrics(SM_CYSCREEN); }

namespace {
TScreen screenObject;
}  // namespace

TScreen* const Screen = &screenObject;
