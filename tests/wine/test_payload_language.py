"""The payload resource "EXE" in a language of its own, and in two. Which
of several languages the system would pick depends on the player's
languages, so the updater could install a payload that `paypack verify`
never checked: it uses the one language "EXE" has, whichever it is, and
refuses several as damaged update data, changing nothing.
"""

import os
import shutil

from demo_game import GAME_EXE, GameBuilds
from harness import scenario
from rig import RigError
from setup_program import START_BUTTON, variants
from update_support import check_completed, check_error_display, folder_listing, start_on_installed_game

NEUTRAL = 0x000
JAPANESE = 0x411
TWO_LANGUAGES = "更新データが壊れています（オフセット 0）: EXE リソースが複数の言語にあります."


def with_payload_languages(t, languages):
    """A copy of SETUP.EXE whose "EXE" is its own payload in each of
    `languages` and in no other; made once per build."""
    v = variants(t)
    folder = os.path.join(v.root, "payload-languages-" + "-".join(f"{l:04x}" for l in languages))
    target = os.path.join(folder, "SETUP.EXE")
    if os.path.exists(target):
        return target
    os.makedirs(folder, exist_ok=True)
    payload = os.path.join(folder, "EXE.payload")
    with open(payload, "wb") as f:
        f.write(v.payload_bytes())
    work = os.path.join(folder, "work.exe")
    shutil.copyfile(t.paths.setup_exe, work)
    t.driver.resource_delete(work, "RCDATA", "EXE")
    for language in languages:
        t.driver.resource_set_language(work, "RCDATA", "EXE", language, payload)
    made = sorted(r["lang"] for r in t.driver.resources(work) if r["type"] == "#10" and r["name"] == "EXE")
    if made != sorted(languages):
        raise RigError(f"the copy holds EXE in the languages {made}, not {sorted(languages)}")
    os.replace(work, target)
    return target


# name, the languages of "EXE", the error display's text (None: completes).
LANGUAGE_TABLE = [
    ("in Japanese alone", [JAPANESE], None),
    ("in two languages", [NEUTRAL, JAPANESE], TWO_LANGUAGES),
]


@scenario("payload languages")
def payload_languages(t):
    installed = GameBuilds(t.paths).bytes_of("installed")
    for name, languages, error in LANGUAGE_TABLE:
        with t.case(name):
            exe = with_payload_languages(t, languages)
            folder = t.paths.drive_c("Games", "言語", "ヴェルトレーン")
            updater, game_dir = start_on_installed_game(t, folder, exe)
            try:
                updater.click(START_BUTTON)
                if error is None:
                    check_completed(t, updater, folder, game_dir)
                else:
                    box = check_error_display(t, error)
                    t.screenshot(f"{name} error")
                    box.dismiss()
                    t.driver.click_close_box(updater.hwnd)
                    t.equal(updater.program.wait(20), 0, "exit code after the title-bar close")
            finally:
                updater.program.kill()
            if error is not None:
                t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder")
                with open(os.path.join(folder, GAME_EXE), "rb") as f:
                    t.check(f.read() == installed, "Korrim.EXE is still the old build, byte for byte")
