"""What the update tests (test_update.py, test_planted.py, test_registry.py,
test_crash.py) and `make run` share: the update run's texts, the game
folder's state, and what a player sees of the run's dialogs. The demo
game's installation is demo_game's.

Nothing here waits for a fixed time: every wait is the rig's, with a limit.
"""

import os
import subprocess

from demo_game import GAME_EXE, GameBuilds, install_game, record_game_dir, windows_folder
from setup_program import MessageBox, Updater

TEMPORARY = GAME_EXE + ".new"   # where the updater writes the new build first

INFO = "情報"
ABORT = "中止"
TITLE = "Setup"
PLEASE_QUIT_GAME = "ゲームを起動している場合は、終了させてください。"
COMPLETED = "アップデート完了しました"
# The run finds the corrected build installed already, or nothing that fits the installed build.
UP_TO_DATE = "ゲームはすでに最新の状態です。"
DOES_NOT_FIT = "このアップデートは、インストールされているゲームのバージョンには対応していません。"
NOT_INSTALLED = "ゲーム本体が正常にインストールされていません。"


def start_on_installed_game(t, unix_folder, exe=None, launch=None):
    """The demo game's old build installed in `unix_folder` and recorded as
    "GameDir", and SETUP.EXE (or `exe`, started through `launch` when given)
    running on it: (the Updater, the GameDir text)."""
    install_game(t.paths, unix_folder)
    game_dir = windows_folder(t.paths, unix_folder)
    record_game_dir(t.driver, game_dir)
    return Updater.start(t, exe, launch=launch), game_dir


def folder_listing(unix_folder):
    return sorted(os.listdir(unix_folder)) if os.path.isdir(unix_folder) else None


def snapshot(folder):
    """Every file of the folder with its bytes and whether it is writable;
    None when there is no folder."""
    if not os.path.isdir(folder):
        return None
    files = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            files[name] = (f.read(), bool(os.stat(path).st_mode & 0o200))
    return files


def describe(files):
    if files is None:
        return "no folder"
    return {name: f"{len(data)} bytes{'' if writable else ', read-only'}"
            for name, (data, writable) in files.items()}


def attribute_letters(wine, windows_file):
    """The file's attributes as the system's attrib command lists them."""
    result = subprocess.run(["wine", "attrib", windows_file], env=wine.env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=60)
    encoding = "cp932" if wine.locale.startswith("ja") else "cp1252"
    return set(result.stdout.decode(encoding, "replace").split("  ")[0].strip())


def set_attributes(wine, windows_file, *changes):
    """Sets or clears attributes ("+h", "-r") with the system's attrib command."""
    subprocess.run(["wine", "attrib", *changes, windows_file], env=wine.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)


def check_info_dialog(t, text, owner=None):
    """The update run's dialog: "情報", the text, the information icon, one
    OK button, centred on the screen, modal over the updater's window."""
    box = MessageBox.wait(t.driver, INFO)
    t.equal(box.texts, [text], "the dialog's text")
    t.equal(box.button_captions, ["OK"], "the dialog's buttons")
    t.equal(box.icons(), ["IDI_ASTERISK"], "the dialog's icon (information)")
    left, top, right, bottom = box.window["rect"]
    width, height = t.driver.screen
    t.equal((left, top), ((width - (right - left)) // 2, (height - (bottom - top)) // 2),
            "the dialog's top-left corner (centred on the screen)")
    if owner:
        t.equal(t.driver.tree(owner["hwnd"])["enabled"], False, "the updater window takes input under the dialog")
    return box


def check_completed(t, updater, unix_folder, game_dir, text=COMPLETED, screenshot=None):
    """A run that completes: its dialog over the disabled window, exit code 0
    once it is answered, and the game folder holding only Korrim.EXE, the
    corrected build byte for byte, with normal attributes. `screenshot`
    names a screenshot of the dialog."""
    box = check_info_dialog(t, text, owner=updater.window)
    t.equal(updater.buttons_enabled(), (False, False), "buttons enabled under the completion dialog")
    if screenshot:
        t.screenshot(screenshot)
    box.dismiss()
    t.equal(updater.program.wait(20), 0, "exit code after the completion dialog")
    t.equal(folder_listing(unix_folder), [GAME_EXE], "files in the game folder")
    with open(os.path.join(unix_folder, GAME_EXE), "rb") as f:
        t.check(f.read() == GameBuilds(t.paths).bytes_of("corrected"),
                "Korrim.EXE is the corrected build, byte for byte")
    letters = attribute_letters(t.wine, game_dir + GAME_EXE)
    t.check(not letters & set("RHS"), f"Korrim.EXE has normal attributes, not {sorted(letters)}")


def with_cause(t, message, code):
    """What the standard error display shows for a message that names the
    Windows error behind it: the message, the code and the system's own
    text for it, then the "." rule."""
    return f"{message}（エラー {code}: {t.driver.error_text(code)}）."


def check_error_display(t, text):
    """The standard error display: caption Setup, the text, the stop icon,
    one OK button."""
    box = MessageBox.wait(t.driver, TITLE)
    t.equal(box.texts, [text], "the error display's text")
    t.equal(box.button_captions, ["OK"], "the error display's buttons")
    t.equal(box.icons(), ["IDI_HAND"], "the error display's icon (stop)")
    return box


def check_not_installed_box(t):
    """The installation check's box: "中止", the text, no icon, one OK."""
    box = MessageBox.wait(t.driver, ABORT)
    t.equal(box.texts, [NOT_INSTALLED], "the box's text")
    t.equal(box.button_captions, ["OK"], "the box's buttons")
    t.equal(box.icons(), [], "the box's icons")
    return box
