#pragma once
// The meaning of a form description (FormDescription.h): the form's
// properties and its controls, checked and typed. Names that the form class
// must resolve (its fields and event handlers) are kept with their lines so
// that the binding can report where a wrong one was written.
//
// Form properties: Caption, Left, Top, Width (outer), Height (outer), Color,
// Font.Name, Font.Height, Font.Charset, Font.Color, Scaled (False only: the
// layout is used as stored), OldCreateOrder, PixelsPerInch, TextHeight,
// OnCreate, OnShow. OldCreateOrder, PixelsPerInch and TextHeight are checked
// and then ignored: the window is built the same whatever they say.
// TImage: Left, Top, Width, Height. TButton: those and Caption, TabOrder,
// OnClick. Control coordinates are relative to the form's client area.
//
// Values: integers as written; colours as a name (clBtnFace, clWindowText,
// clBlack, clWhite) or an integer RGB value; charsets as a name
// (DEFAULT_CHARSET, ANSI_CHARSET, SHIFTJIS_CHARSET) or an integer 0..255;
// booleans True or False; handlers as a name.

#include <optional>
#include <string>
#include <vector>

#include "platform/windowless/Color.h"
#include "platform/windowless/FormDescription.h"

struct HandlerBinding {
    std::string handler;  // the name of a published handler of the form class
    int line = 0;
};

struct FontLayout {
    std::string name;  // empty: the window layer's default face
    int height = -12;  // negative: character height; positive: cell height
    int charset = 1;   // DEFAULT_CHARSET
    TColor color = clWindowText;
};

enum class ControlClass { Image, Button };

struct ControlLayout {
    ControlClass controlClass = ControlClass::Image;
    std::string className;  // as written: "TImage", "TButton"
    std::string name;       // the field of the form class that receives it
    int line = 0;
    int left = 0, top = 0, width = 0, height = 0;
    std::string caption;          // TButton
    std::optional<int> tabOrder;  // TButton
    std::optional<HandlerBinding> onClick;
};

struct FormLayout {
    std::string className;  // "TForm1"
    std::string name;       // "Form1"
    int line = 0;
    std::string caption;
    int left = 0, top = 0, width = 0, height = 0;
    TColor color = clBtnFace;
    FontLayout font;
    std::optional<HandlerBinding> onCreate;
    std::optional<HandlerBinding> onShow;
    std::vector<ControlLayout> controls;  // in creation order
};

// Checks a parsed description and gives it its meaning. Raises
// EFormDescriptionError (naming source and the line) for an unknown control
// class, an unknown or repeated property, a value of the wrong kind or out of
// range, a repeated control name, a tab order used twice, and Scaled True.
FormLayout ReadFormLayout(const FormDescription& description, const std::string& source);

// ParseFormDescription and ReadFormLayout in one.
FormLayout ParseFormLayout(const std::string& text, const std::string& source);
