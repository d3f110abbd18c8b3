#pragma once
// The updater window: the banner with the notice to the player, and the two
// buttons that start the update and quit. Its layout and event bindings are
// the form description "TFORM1" (Unit1.form).

#include <memory>
#include <string>

#include "platform/win32/Button.h"
#include "platform/win32/Form.h"
#include "platform/win32/Image.h"
#include "platform/win32/RegIniFile.h"

class TReplacementFiles;

class TForm1 : public TForm {
public:
    // Published to the form description, fields first, then handlers.
    TImage* Image1 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button3 = nullptr;
    void FormShow(TObject* Sender);
    void FormCreate(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button1Click(TObject* Sender);

    static const PublishedClass Published;

    explicit TForm1(TComponent* Owner);

    // Paints the whole banner into Image1's bitmap.
    void PaintBanner();

    // Puts the payload resourceName, unpacked, in place of targetPath, which
    // files holds (see ReplaceWithPayload). Returns true; every failure
    // leaves it as an exception, with targetPath as it was.
    bool ExtractPayload(TReplacementFiles& files, std::wstring resourceName, std::wstring targetPath);

private:
    void LookUpGameFolder();
    void CheckInstallation();
    // The dialog of a run that found the game running: the old file is as it was.
    void AskToQuitTheGame();

    // The registry accessor of the lookup. FormCreate frees it at its end;
    // when the read raises, it stays open until the window goes.
    std::unique_ptr<TRegIniFile> RegIni;
};

// The one updater window; the application's main form.
extern TForm1* Form1;

// The game's install folder as recorded for the player, exactly as stored;
// empty when nothing was found.
extern std::wstring GameFolder;
