#include "app/Unit1.h"

#include "app/update/UpdatePlan.h"
#include "app/update/Win32ReplacementFiles.h"
#include "platform/win32/Application.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Screen.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowObject.h"

TForm1* Form1 = nullptr;
std::wstring GameFolder;

namespace {

// The game's maker, whose registry key holds the game's section.
const std::wstring Ostrel = L"Ostrel";
// The game's title: it names the player's registry section and appears in
// the banner.
const std::wstring Veltrane = L"Veltrane";

}  // namespace

const PublishedClass TForm1::Published{
    "TForm1",
    {PublishField<&TForm1::Image1>("Image1"), PublishField<&TForm1::Button1>("Button1"),
     PublishField<&TForm1::Button3>("Button3")},
    {PublishHandler<&TForm1::FormShow>("FormShow"), PublishHandler<&TForm1::FormCreate>("FormCreate"),
     PublishHandler<&TForm1::Button3Click>("Button3Click"),
     PublishHandler<&TForm1::Button1Click>("Button1Click")}};

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {}

void TForm1::FormCreate(TObject*) {
    // Left first, then Top; the outer size counts, and the divisions
    // truncate toward zero.
    SetLeft((Screen->Width() - Width()) / 2);
    SetTop((Screen->Height() - Height()) / 2);
    LookUpGameFolder();
}

void TForm1::FormShow(TObject*) {
    PaintBanner();
    CheckInstallation();
}

void TForm1::Button3Click(TObject*) { Close(); }

void TForm1::Button1Click(TObject*) {
    Button1->SetEnabled(false);
    Button3->SetEnabled(false);
    Application->ProcessMessages();

    // Holding the old file for writing and deleting is refused exactly when
    // deleting it would be, and a rename would not be: Windows lets a running
    // program's file be renamed. Another program's brief open is waited out.
    const std::wstring target = GameFolder + L"Korrim.EXE";
    TWin32ReplacementFiles files(ProgramInstance());
    if (!HoldInstalledWaiting(files, target)) {
        AskToQuitTheGame();
        return;
    }
    try {
        // The installed build, read through the hold, picks what to do: a
        // patch from it, the full payload, or nothing when it already is the
        // corrected build or nothing fits it.
        const UpdaterPayloads payloads =
            ReadUpdaterPayloads([&](const std::wstring& name) { return files.OpenPayload(name); });
        const UpdatePlan plan = PlanUpdate(payloads, IdentifyHeld(files));
        switch (plan.action) {
            case UpdateAction::AlreadyCurrent:
            case UpdateAction::NothingFits:
                files.ReleaseInstalled();
                MessageDlg(plan.action == UpdateAction::AlreadyCurrent ? AlreadyUpToDateText : UpdateDoesNotFitText,
                           mtInformation, {mbOK}, 0);
                Close();
                return;
            case UpdateAction::ApplyPatch:
                ReplaceWithPatch(files, plan.resource, target);
                break;
            case UpdateAction::Unpack:
                ExtractPayload(files, plan.resource, target);
                break;
        }
    } catch (const EInstalledInUse&) {
        // The game started, or another program opened its file, while the
        // old file could not be held; the old file is as it was.
        AskToQuitTheGame();
        return;
    }
    MessageDlg(L"アップデート完了しました", mtInformation, {mbOK}, 0);
    Close();
}

void TForm1::AskToQuitTheGame() {
    MessageDlg(Utf8ToWide(PleaseQuitTheGame), mtInformation, {mbOK}, 0);
}

bool TForm1::ExtractPayload(TReplacementFiles& files, std::wstring resourceName, std::wstring targetPath) {
    ReplaceWithPayload(files, resourceName, targetPath);
    return true;
}

void TForm1::LookUpGameFolder() {
    RegIni = std::make_unique<TRegIniFile>(L"Software\\" + Ostrel);
    GameFolder = RegIni->ReadString(Veltrane, L"GameDir", L"");
    RegIni.reset();
}

void TForm1::CheckInstallation() {
    if (GameFolder.empty()) {
        Application->MessageBox(L"ゲーム本体が正常にインストールされていません。", L"中止", 0);
        Close();
    }
}

void TForm1::PaintBanner() {
    const int H = Image1->Height();
    for (int i = 0; i < H; ++i) {
        TCanvas& canvas = Image1->Canvas();
        canvas.Brush.Color = RgbColor(0, 0, ((H - i) * 255) / H);
        canvas.FillRect(TRect{0, i, Image1->Width(), i + 1});
    }
    TCanvas& canvas = Image1->Canvas();
    canvas.Brush.Style = bsClear;
    canvas.Font.Height = 16;
    canvas.Font.Color = clWhite;
    const std::wstring line1 = L"『" + Veltrane + L"』をお買い求めいただき、まことにありがとうございます。";
    canvas.TextOut(10, 10, line1);
    canvas.TextOut(10, 50, L"このたびは、製品の不具合により、お客様各位に多大なご迷惑を");
    canvas.TextOut(10, 70, L"おかけしましたこと、深くお詫び申し上げます。");
    canvas.TextOut(10, 95, L"本プログラムは製品の不具合を修正するものです。");
    canvas.TextOut(10, 130, L"[アップデート開始] ボタンで自動的にアップデートを開始します。");
}
