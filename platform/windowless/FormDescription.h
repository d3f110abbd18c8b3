#pragma once
// The text format of a form description: the layout, captions and event
// bindings of one form, stored as a resource and read when the form is built.
//
//   # A comment line.
//   [TForm1 Form1]              the first section: the form's class and name
//   Caption = "アップデーター"    a property: a name, "=", one value
//   Font.Height = -12           names may have dotted parts
//   Scaled = False              a value is an integer, a "string" or a name
//
//   [TButton Button1]           every further section: one control of the
//   OnClick = Button1Click      form, in creation order
//
// The text is UTF-8 (a leading byte-order mark is skipped); lines end in LF or
// CR LF; spaces and tabs around the parts of a line do not matter. Strings
// are written in double quotes, with \" for a quote and \\ for a backslash.
// Integers are decimal, optionally negative, and fit a signed 32-bit int.
//
// This reader checks the syntax only; FormLayout gives the properties their
// meaning.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"

// A form description that cannot be used. The message names the resource and
// the line, and says what is wrong there.
class EFormDescriptionError : public Exception {
public:
    EFormDescriptionError(const std::string& source, int line, const std::string& detail);
    int Line() const noexcept { return line_; }

private:
    int line_;
};

struct FormValue {
    enum class Kind { Integer, String, Name };
    Kind kind = Kind::Integer;
    std::int32_t integer = 0;  // for Integer
    std::string text;          // for String (unescaped, UTF-8) and Name
};

struct FormProperty {
    std::string name;  // "Caption", "Font.Height"
    FormValue value;
    int line = 0;
};

struct FormSection {
    std::string className;  // "TForm1", "TButton"
    std::string name;       // "Form1", "Button1"
    int line = 0;
    std::vector<FormProperty> properties;  // in the order written
};

struct FormDescription {
    std::vector<FormSection> sections;  // the form first, then its controls
};

// Reads a description. source names it in error messages (the resource
// name). Raises EFormDescriptionError for a text that breaks the format, for
// one without any section, and for a property before the first section.
FormDescription ParseFormDescription(const std::string& text, const std::string& source);
