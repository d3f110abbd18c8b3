#include "platform/win32/Gdi.h"

#include "platform/win32/Win32Error.h"

MemoryDc::MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {
    if (!dc_) throw EWin32Error("CreateCompatibleDC");
}
