"""The game folder lookup and the installation check of the real SETUP.EXE:
what the player sees for each way the registry value "GameDir" can be
recorded (or not), and that a recorded folder is used exactly as stored.

Rows whose folder holds the game go on to run the update: its completion in
that very folder shows that the path came through unchanged, whatever the
characters and the locale.
"""

import os

from demo_game import GAME_EXE, GAME_KEY, MAKER_KEY, game_version, install_game, record_game_dir, windows_folder
from harness import scenario
from setup_program import CAPTION, EXIT_BUTTON, START_BUTTON, Updater
from update_support import check_completed, check_error_display, check_not_installed_box, folder_listing

NOT_INSTALLED = "the installation check closes the updater"
TYPE_ERROR = "a type error, then the installation check"
WINDOW = "the window stays open"
UPDATES = "the window stays open and the update lands in the folder"


def utf16(text, terminated=True):
    return (text + ("\0" if terminated else "")).encode("utf-16-le")


def game_folder(t, *names):
    """A game folder under C:\\Games holding the installed game; its Unix and
    its Windows path (with the trailing backslash)."""
    folder = t.paths.drive_c("Games", "登録テスト", *names)
    install_game(t.paths, folder)
    return folder, windows_folder(t.paths, folder)


def key_missing(t):
    t.driver.reg_delete_key(MAKER_KEY)


def section_missing(t):
    t.driver.reg_delete_key(MAKER_KEY)
    t.driver.reg_set(MAKER_KEY + r"\OtherGame", "GameDir", "REG_SZ", r"C:\Games\Other" + "\\")


def value_missing(t):
    t.driver.reg_delete_key(MAKER_KEY)
    t.driver.reg_set(GAME_KEY, "Version", "REG_SZ", "1.0")


def value(value_type, data):
    def prepare(t):
        record_game_dir(t.driver, data, value_type)
    return prepare


def folder_value(*names, value_type="REG_SZ", text=None, raw=None):
    """GameDir naming a game folder: its Windows path with the trailing
    backslash, or text(path) / raw(path) made from it."""
    def prepare(t):
        folder, path = game_folder(t, *names)
        if raw:
            data = raw(path)
        else:
            data = text(path) if text else path
        record_game_dir(t.driver, data, value_type)
        return folder
    return prepare


# Keys that the player may read but not change, or not open at all, as an
# administrator may leave them (DACLs in SDDL).
READ_ONLY = "D:P(A;OICI;KR;;;WD)"
NO_ACCESS = "D:P"
# A section of the same name in the root of HKEY_CURRENT_USER, which another
# program may have written.
ROOT_SECTION = r"HKCU\Veltrane"


def read_only_keys(t):
    folder = folder_value("読み取り専用")(t)
    t.driver.reg_acl(GAME_KEY, READ_ONLY)
    t.driver.reg_acl(MAKER_KEY, READ_ONLY)
    return folder


def unreadable_key_beside_a_root_section(t):
    """The maker's key locked, and a "GameDir" in the root of HKCU naming
    another program's folder, which holds a Korrim.EXE of its own."""
    other, path = game_folder(t, "別のプログラム")
    record_game_dir(t.driver, path)
    t.driver.reg_set(ROOT_SECTION, "GameDir", "REG_SZ", path)
    t.driver.reg_acl(MAKER_KEY, NO_ACCESS)
    return other


def other_folder_untouched(t, folder):
    t.driver.reg_delete_key(ROOT_SECTION)
    t.equal(folder_listing(folder), [GAME_EXE], "files in the other program's folder")
    t.equal(game_version(t.wine, os.path.join(folder, GAME_EXE)), "1.0", "the other program's Korrim.EXE")


REGISTRY_TABLE = [
    ("key missing", key_missing, NOT_INSTALLED),
    ("section missing", section_missing, NOT_INSTALLED),
    ("value missing", value_missing, NOT_INSTALLED),
    ("empty REG_SZ", value("REG_SZ", ""), NOT_INSTALLED),
    ("REG_SZ of 0 bytes", value("REG_SZ", b""), NOT_INSTALLED),
    ("single space", value("REG_SZ", " "), WINDOW),
    ("path with trailing backslash", folder_value("ヴェルトレーン"), UPDATES),
    ("path without trailing backslash", value("REG_SZ", r"C:\Games\Veltrane"), WINDOW),
    ("REG_EXPAND_SZ with %-references kept",
     folder_value("%SystemDrive%", "%GAME%", value_type="REG_EXPAND_SZ"), UPDATES),
    ("REG_SZ without terminating NUL, odd byte count",
     folder_value("Veltrane", raw=lambda path: utf16(path, terminated=False) + b"\x41"), UPDATES),
    ("Japanese folder name", folder_value("ゲーム", "ヴェルトレーン・完全版"), UPDATES),
    ("accented folder name", folder_value("Jeux", "Éditions Ærø Café"), UPDATES),
    ("REG_DWORD", value("REG_DWORD", (1).to_bytes(4, "little")), TYPE_ERROR),
    ("REG_BINARY", value("REG_BINARY", utf16(r"C:\Games" + "\\")), TYPE_ERROR),
    ("REG_MULTI_SZ", value("REG_MULTI_SZ", utf16(r"C:\Games" + "\\") + utf16("")), TYPE_ERROR),
    ("maker's key and section the player may only read", read_only_keys, UPDATES),
    ("maker's key the player may not open, GameDir in the root of HKCU",
     unreadable_key_beside_a_root_section, NOT_INSTALLED, other_folder_untouched),
]


def no_updater_window(t):
    return t.driver.count(CAPTION) == 0


def follow(t, app, name, course, folder):
    if course in (NOT_INSTALLED, TYPE_ERROR):
        if course == TYPE_ERROR:
            error = check_error_display(t, "'GameDir' のデータ型が不正です.")
            t.screenshot(f"{name} type error")
            error.dismiss()
        box = check_not_installed_box(t)
        t.check(no_updater_window(t), "the updater window is not on the screen under the box")
        t.screenshot(f"{name} not installed")
        box.dismiss()
        t.equal(app.wait(20), 0, "exit code after the box")
        return
    updater = Updater(t.driver, app, t.driver.find(CAPTION))
    t.equal(updater.buttons_enabled(), (True, True), "buttons enabled")
    t.screenshot(f"{name} window")
    if course == WINDOW:
        updater.click(EXIT_BUTTON)
        t.equal(app.wait(20), 0, "exit code after 終了")
        return
    updater.click(START_BUTTON)
    check_completed(t, updater, folder, windows_folder(t.paths, folder))
    t.equal(game_version(t.wine, os.path.join(folder, GAME_EXE)), "1.1", "the game's version afterwards")


@scenario("game folder lookup")
def game_folder_lookup(t):
    for name, prepare, course, *after in REGISTRY_TABLE:
        with t.case(name):
            folder = prepare(t)
            app = t.wine.launch(t.paths.setup_exe)
            try:
                follow(t, app, name, course, folder)
            finally:
                app.kill()
            for check in after:
                check(t, folder)
            if name == "key missing":
                key = t.driver.reg_key(MAKER_KEY)
                t.check(key is not None, "the maker's key exists afterwards")
                t.equal((key["values"], key["subkeys"]), ([], []), "the maker's key afterwards (values, subkeys)")
