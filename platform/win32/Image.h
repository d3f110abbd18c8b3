#pragma once
// A picture surface. The first access to Canvas creates its bitmap at the
// control's size at that moment; the control keeps the bitmap and paints
// itself by copying it, at its natural size, to its top-left corner. The
// part of the control the bitmap does not cover shows the form's colour.

#include <memory>

#include "platform/win32/Canvas.h"
#include "platform/win32/Control.h"
#include "platform/win32/WindowObject.h"

class TImage : public TControl, private WindowObject {
public:
    explicit TImage(TComponent* owner);
    ~TImage() override;

    // The bitmap's drawing surface. Raises EWin32Error when the bitmap cannot
    // be created.
    TCanvas& Canvas();

    HWND WindowHandle() const noexcept override { return Handle(); }

protected:
    void CreateHandle(const ControlParent& parent) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Picture;
    void Paint();
    std::unique_ptr<Picture> picture_;
    TColor background_ = clBtnFace;
};
