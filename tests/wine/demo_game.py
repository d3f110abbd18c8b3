"""The demo game as the tests and `make run` install it in the Wine prefix:
its two builds, the game folder holding Korrim.EXE, the registry value
"GameDir" that records the folder, and the version the game reports.

    target = install_game(t.paths)            # C:\\Games\\ヴェルトレーン\\Korrim.EXE, version 1.0
    record_game_dir(t.driver)                 # "GameDir" names that folder
"""

import os
import shutil

from rig import RigError, windows_path

MAKER_KEY = r"HKCU\Software\Ostrel"
GAME_KEY = MAKER_KEY + r"\Veltrane"
GAME_DIR = "GameDir"
GAME_FOLDER = ("Games", "ヴェルトレーン")           # under drive_c
GAME_DIR_VALUE = "C:\\Games\\ヴェルトレーン\\"     # as the game's installer records it
GAME_EXE = "Korrim.EXE"

# What `Korrim.EXE --version` exits with.
VERSION_CODES = {10: "1.0", 11: "1.1"}


class GameBuilds:
    """The two builds of the demo game that `make win32` leaves in bin/."""

    def __init__(self, paths):
        self.installed = os.path.join(paths.win32_bin, "Korrim-1.0.EXE")
        self.corrected = os.path.join(paths.win32_bin, "Korrim-1.1.EXE")

    def bytes_of(self, which):
        with open(getattr(self, which), "rb") as f:
            return f.read()


def reset_folder(unix_folder):
    """An empty folder, whatever was there before."""
    if os.path.lexists(unix_folder) and not os.path.isdir(unix_folder):
        os.remove(unix_folder)
    if os.path.isdir(unix_folder):
        # Links are removed as links; what they point to is left alone.
        for root, dirs, files in os.walk(unix_folder):
            for name in dirs + files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755 if name in dirs else 0o644)
        shutil.rmtree(unix_folder)
    os.makedirs(unix_folder)


def install_game(paths, unix_folder=None, build="installed"):
    """An empty game folder (by default C:\\Games\\ヴェルトレーン) holding the
    demo game's build ("installed" or "corrected") as Korrim.EXE; returns
    that file's path. The registry is left alone: record_game_dir."""
    if unix_folder is None:
        unix_folder = paths.drive_c(*GAME_FOLDER)
    reset_folder(unix_folder)
    target = os.path.join(unix_folder, GAME_EXE)
    shutil.copyfile(getattr(GameBuilds(paths), build), target)
    return target


def windows_folder(paths, unix_folder):
    """The folder as the program names it, with its trailing backslash."""
    drive_c = paths.drive_c()
    relative = os.path.relpath(unix_folder, drive_c)
    if relative.startswith(".."):
        return windows_path(unix_folder) + "\\"
    return "C:\\" + relative.replace("/", "\\") + "\\"


VALUE_TYPES = {"REG_SZ": 1, "REG_EXPAND_SZ": 2, "REG_BINARY": 3, "REG_DWORD": 4, "REG_MULTI_SZ": 7}


def record_game_dir(driver, text=GAME_DIR_VALUE, value_type="REG_SZ"):
    """Replaces the maker's key with one that records `text` (str: stored with
    its NUL as the W functions store it; bytes: stored exactly), and makes
    sure the registry holds exactly that. By default, the folder that
    install_game uses, as the game's installer records it."""
    driver.reg_delete_key(MAKER_KEY)
    driver.reg_set(GAME_KEY, GAME_DIR, value_type, text)
    data = (text + "\0").encode("utf-16-le") if isinstance(text, str) else bytes(text)
    stored = driver.reg_get(GAME_KEY, GAME_DIR)
    if stored != (VALUE_TYPES[value_type], data):
        raise RigError(f"GameDir was stored as {stored!r}, not as {value_type} {data!r}")


def game_version(wine, exe, timeout=60):
    """"1.0" or "1.1", as the game file reports itself; anything else as
    "exit N"."""
    code = wine.run(exe, "--version", timeout=timeout)
    return VERSION_CODES.get(code, f"exit {code}")
