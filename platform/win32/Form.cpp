#include "platform/win32/Form.h"

#include <algorithm>

#include "platform/win32/Application.h"
#include "platform/win32/Button.h"
#include "platform/win32/Image.h"
#include "platform/win32/ModuleResource.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/windowless/FormLayout.h"

namespace {

constexpr int ScrollLine = 8;

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

}  // namespace

TForm::TForm(TComponent* owner) : TComponent(owner) {}
TForm::~TForm() = default;

void TForm::LoadFromDescription(const PublishedClass& published) {
    const std::string source = UpperAscii(published.className);
    const ResourceBytes bytes = FindModuleResource(nullptr, Utf8ToWide(source), RT_RCDATA);
    const FormLayout layout =
        ParseFormLayout(std::string(static_cast<const char*>(bytes.data), bytes.size), source);
    const std::string className = published.className;
    if (layout.className != className) {
        throw EFormDescriptionError(source, layout.line,
                                    "フォームのクラスは " + className + " です（" +
                                        layout.className + " と書かれています）");
    }

    auto bind = [&](const HandlerBinding& binding) -> TNotifyEvent {
        for (const PublishedHandler& handler : published.handlers) {
            if (binding.handler == handler.name) {
                auto invoke = handler.invoke;
                return [this, invoke](TObject* sender) { invoke(*this, sender); };
            }
        }
        throw EFormDescriptionError(source, binding.line,
                                    className + " にイベントハンドラ " + binding.handler +
                                        " はありません");
    };

    SetName(layout.name);
    caption_ = Utf8ToWide(layout.caption);
    left_ = layout.left;
    top_ = layout.top;
    width_ = layout.width;
    height_ = layout.height;
    color_ = layout.color;
    font_.Name = layout.font.name.empty() ? TFont::CanvasDefault().Name : Utf8ToWide(layout.font.name);
    font_.Height = layout.font.height;
    font_.Charset = layout.font.charset;
    font_.Color = layout.font.color;
    if (layout.onCreate) OnCreate = bind(*layout.onCreate);
    if (layout.onShow) OnShow = bind(*layout.onShow);

    std::vector<bool> filled(published.fields.size(), false);
    for (const ControlLayout& described : layout.controls) {
        std::unique_ptr<TControl> control;
        if (described.controlClass == ControlClass::Button) {
            auto button = std::make_unique<TButton>(this);
            button->SetCaption(Utf8ToWide(described.caption));
            if (described.tabOrder) button->SetTabOrder(*described.tabOrder);
            if (described.onClick) button->OnClick = bind(*described.onClick);
            control = std::move(button);
        } else {
            control = std::make_unique<TImage>(this);
        }
        control->SetName(described.name);
        control->SetBounds(described.left, described.top, described.width, described.height);

        const auto field = std::find_if(
            published.fields.begin(), published.fields.end(),
            [&](const PublishedField& f) { return described.name == f.name; });
        if (field == published.fields.end()) {
            throw EFormDescriptionError(source, described.line,
                                        className + " にフィールド " + described.name +
                                            " はありません");
        }
        if (!field->assign(*this, *control)) {
            throw EFormDescriptionError(source, described.line,
                                        "フィールド " + described.name + " は " +
                                            described.className + " ではありません");
        }
        filled[static_cast<std::size_t>(field - published.fields.begin())] = true;
        controls_.push_back(std::move(control));
    }
    for (std::size_t i = 0; i < published.fields.size(); ++i) {
        if (!filled[i]) {
            throw EFormDescriptionError(source, layout.line,
                                        className + " のフィールド " + published.fields[i].name +
                                            " がフォーム定義にありません");
        }
    }

    CreateWindows();
    if (OnCreate) Application->RunEvent([this] { OnCreate(this); });
}

void TForm::CreateWindows() {
    fontHandle_ = CreateFontFor(font_);
    background_.Reset(CreateSolidBrush(ColorToRgb(color_)));
    if (!background_) throw EWin32Error("CreateSolidBrush");
    CreateWindowHandle({L"UpdaterForm", true}, 0, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, caption_,
                       left_, top_, width_, height_, Application->Handle());
    for (const auto& control : controls_) {
        control->CreateHandle(ControlParent{Handle(), fontHandle_.Get(), color_, scrollX_, scrollY_});
    }
    UpdateScrollRange();
}

bool TForm::WindowBounds(RECT& bounds) const {
    return Handle() && !IsIconic(Handle()) && GetWindowRect(Handle(), &bounds);
}

int TForm::Left() const {
    RECT r;
    return WindowBounds(r) ? r.left : left_;
}
int TForm::Top() const {
    RECT r;
    return WindowBounds(r) ? r.top : top_;
}
int TForm::Width() const {
    RECT r;
    return WindowBounds(r) ? r.right - r.left : width_;
}
int TForm::Height() const {
    RECT r;
    return WindowBounds(r) ? r.bottom - r.top : height_;
}

void TForm::SetLeft(int left) {
    const int top = Top();
    left_ = left;
    if (Handle()) SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetTop(int top) {
    const int left = Left();
    top_ = top;
    if (Handle()) SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TForm::Visible() const noexcept { return Handle() && IsWindowVisible(Handle()); }

void TForm::Close() {
    if (Handle()) ShowWindow(Handle(), SW_HIDE);
    if (Application->MainForm() == this) Application->Terminate();
}

void TForm::ShowFirstTime(int showCommand) {
    if (OnShow) Application->RunEvent([this] { OnShow(this); });
    if (Application->Terminated() || !Handle() || showCommand == SW_HIDE) return;
    ShowWindow(Handle(), showCommand);
    // A box shown from OnShow hands the activation back to the form while it
    // is hidden; no activation follows the showing then, so place the focus.
    if (GetActiveWindow() == Handle() && !IsChild(Handle(), GetFocus())) RestoreFocus();
    UpdateWindow(Handle());
}

std::vector<TControl*> TForm::TabSequence() const {
    std::vector<TControl*> sequence;
    for (const auto& control : controls_) {
        if (control->TakesFocus()) sequence.push_back(control.get());
    }
    std::stable_sort(sequence.begin(), sequence.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    return sequence;
}

TButton* TForm::ButtonOf(HWND window) const {
    for (const auto& control : controls_) {
        if (control->WindowHandle() == window) return dynamic_cast<TButton*>(control.get());
    }
    return nullptr;
}

namespace {
// The control's own visibility counts, not its form's: the focus is placed
// also while the form is still hidden.
bool CanFocus(HWND window) {
    return window && (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(window);
}
}  // namespace

bool TForm::RestoreFocus() {
    HWND target = lastFocus_ && IsChild(Handle(), lastFocus_) && CanFocus(lastFocus_) ? lastFocus_ : nullptr;
    if (!target) {
        for (TControl* control : TabSequence()) {
            if (CanFocus(control->WindowHandle())) {
                target = control->WindowHandle();
                break;
            }
        }
    }
    if (target) SetFocus(target);
    return target != nullptr;
}

void TForm::SelectNext(bool forward) {
    const std::vector<TControl*> sequence = TabSequence();
    if (sequence.empty()) return;
    const int count = static_cast<int>(sequence.size());
    HWND focus = GetFocus();
    int current = -1;
    for (int i = 0; i < count; ++i) {
        if (sequence[static_cast<std::size_t>(i)]->WindowHandle() == focus) current = i;
    }
    for (int step = 1; step <= count; ++step) {
        int index = current < 0 ? (forward ? step - 1 : count - step)
                                : ((current + (forward ? step : -step)) % count + count) % count;
        HWND candidate = sequence[static_cast<std::size_t>(index)]->WindowHandle();
        if (CanFocus(candidate)) {
            SetFocus(candidate);
            lastFocus_ = candidate;
            // Keyboard use shows the focus rectangle from now on.
            SendMessageW(Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
            return;
        }
    }
}

bool TForm::HandleDialogKey(const MSG& message) {
    if (message.message != WM_KEYDOWN) return false;
    if (message.wParam == VK_TAB && !KeyDown(VK_CONTROL) && !KeyDown(VK_MENU)) {
        SelectNext(!KeyDown(VK_SHIFT));
        return true;
    }
    if (message.wParam == VK_RETURN) {
        if (TButton* button = ButtonOf(message.hwnd)) {
            button->Click();
            return true;
        }
    }
    return false;
}

void TForm::PlaceControls() {
    for (const auto& control : controls_) control->PlaceWindow(scrollX_, scrollY_);
    InvalidateRect(Handle(), nullptr, TRUE);
}

void TForm::UpdateScrollRange() {
    if (updatingScroll_ || !Handle()) return;
    updatingScroll_ = true;
    int extentX = 0, extentY = 0;
    for (const auto& control : controls_) {
        extentX = std::max(extentX, control->Left() + control->Width());
        extentY = std::max(extentY, control->Top() + control->Height());
    }
    const int oldX = scrollX_, oldY = scrollY_;
    // Showing or hiding one bar changes the client area, which can change
    // whether the other one is needed; three rounds settle it.
    for (int round = 0; round < 3; ++round) {
        RECT client{};
        GetClientRect(Handle(), &client);
        scrollX_ = std::clamp(scrollX_, 0, std::max(0, extentX - static_cast<int>(client.right)));
        scrollY_ = std::clamp(scrollY_, 0, std::max(0, extentY - static_cast<int>(client.bottom)));
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        info.nMax = std::max(0, extentX - 1);
        info.nPage = static_cast<UINT>(client.right);
        info.nPos = scrollX_;
        SetScrollInfo(Handle(), SB_HORZ, &info, TRUE);
        info.nMax = std::max(0, extentY - 1);
        info.nPage = static_cast<UINT>(client.bottom);
        info.nPos = scrollY_;
        SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
    }
    updatingScroll_ = false;
    if (scrollX_ != oldX || scrollY_ != oldY) PlaceControls();
}

void TForm::Scroll(int bar, int request) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(Handle(), bar, &info)) return;
    const int limit = std::max(0, info.nMax - info.nMin + 1 - static_cast<int>(info.nPage));
    int position = info.nPos;
    switch (request) {
    case SB_LINEUP: position -= ScrollLine; break;
    case SB_LINEDOWN: position += ScrollLine; break;
    case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
    case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = info.nTrackPos; break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = limit; break;
    default: return;
    }
    position = std::clamp(position, 0, limit);
    int& current = bar == SB_HORZ ? scrollX_ : scrollY_;
    if (position == current) return;
    current = position;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(Handle(), bar, &info, TRUE);
    PlaceControls();
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        Application->RequestClose(*this);
        return 0;
    case WM_SYSCOMMAND:
        // The taskbar entry belongs to the application window: minimising
        // goes through it, which hides this window with it.
        if ((wParam & 0xFFF0) == SC_MINIMIZE && Application->MainForm() == this) {
            Application->Minimize();
            return 0;
        }
        break;
    case WM_GETMINMAXINFO: {
        // The designed size holds even where it exceeds the screen and its
        // frame: the window is placed by the centring, never shrunk.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMaxTrackSize.x = std::max<LONG>(limits->ptMaxTrackSize.x, width_);
        limits->ptMaxTrackSize.y = std::max<LONG>(limits->ptMaxTrackSize.y, height_);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(Handle(), &client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, background_.Get());
        return 1;
    }
    case WM_CTLCOLORBTN:
        return reinterpret_cast<LRESULT>(background_.Get());
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            if (TButton* button = ButtonOf(reinterpret_cast<HWND>(lParam))) button->Click();
            return 0;
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(Handle(), focus)) lastFocus_ = focus;
        } else if (!HIWORD(wParam)) {
            // Keys still reach the window (Alt+F4) when every control is disabled.
            if (!RestoreFocus()) SetFocus(Handle());
            return 0;
        }
        break;
    case WM_SETFOCUS:
        RestoreFocus();
        return 0;
    case WM_SIZE:
        UpdateScrollRange();
        break;
    case WM_HSCROLL:
        Scroll(SB_HORZ, LOWORD(wParam));
        return 0;
    case WM_VSCROLL:
        Scroll(SB_VERT, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL:
        Scroll(SB_VERT, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? SB_LINEUP : SB_LINEDOWN);
        return 0;
    default:
        break;
    }
    return DefaultHandling(message, wParam, lParam);
}
