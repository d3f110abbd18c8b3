#include "platform/win32/Image.h"

#include "platform/win32/Win32Error.h"

// A 32-bit top-down DIB section, so that what is drawn keeps its exact
// colours whatever the display's depth.
struct TImage::Picture {
    Picture(int width, int height) : width(width), height(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        if (width > 0 && height > 0) {
            bitmap.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
            if (!bitmap) throw EWin32Error("CreateDIBSection");
            originalBitmap = SelectObject(dc.Get(), bitmap.Get());
        }
        canvas = std::make_unique<TCanvas>(dc.Get());
        canvas->FillRect(TRect{0, 0, width, height});
    }
    ~Picture() {
        canvas.reset();
        if (originalBitmap) SelectObject(dc.Get(), originalBitmap);
    }

    int width, height;
    MemoryDc dc;
    BitmapHandle bitmap;
    HGDIOBJ originalBitmap = nullptr;
    std::unique_ptr<TCanvas> canvas;
};

TImage::TImage(TComponent* owner) : TControl(owner) {}
TImage::~TImage() = default;

TCanvas& TImage::Canvas() {
    if (!picture_) picture_ = std::make_unique<Picture>(Width(), Height());
    // Drawing follows this access at once, on this thread, before the next
    // paint message, so marking the window now shows what is drawn.
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
    return *picture_->canvas;
}

void TImage::CreateHandle(const ControlParent& parent) {
    background_ = parent.color;
    CreateWindowHandle({L"UpdaterImage", false}, 0, WS_CHILD | WS_VISIBLE, L"",
                       Left() - parent.scrollX, Top() - parent.scrollY, Width(), Height(),
                       parent.window);
    PlaceWindow(parent.scrollX, parent.scrollY);
}

LRESULT TImage::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    case WM_PAINT:
        Paint();
        return 0;
    default:
        return DefaultHandling(message, wParam, lParam);
    }
}

void TImage::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    RECT client{};
    GetClientRect(Handle(), &client);
    int covered = 0, coveredHeight = 0;
    if (picture_ && picture_->bitmap) {
        BitBlt(dc, 0, 0, picture_->width, picture_->height, picture_->dc.Get(), 0, 0, SRCCOPY);
        covered = picture_->width;
        coveredHeight = picture_->height;
    }
    const RECT right{covered, 0, client.right, client.bottom};
    const RECT below{0, coveredHeight, covered, client.bottom};
    if (right.left < right.right || below.top < below.bottom) {
        BrushHandle background(CreateSolidBrush(ColorToRgb(background_)));
        if (right.left < right.right) ::FillRect(dc, &right, background.Get());
        if (below.top < below.bottom) ::FillRect(dc, &below, background.Get());
    }
    EndPaint(Handle(), &ps);
}
