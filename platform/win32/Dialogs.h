#pragma once
// The message dialog: a modal box over the program's windows, centred on
// the screen, with a caption and an icon chosen by its type.

#include <initializer_list>
#include <string>

enum TMsgDlgType { mtInformation };  // caption "情報", the information icon
enum TMsgDlgBtn { mbOK };            // one "OK" button

// Shows text and returns once the player has dismissed the box; the result
// is the button's id (IDOK). helpContext is not used. Raises Exception when
// buttons is empty.
int MessageDlg(const std::wstring& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int helpContext);
