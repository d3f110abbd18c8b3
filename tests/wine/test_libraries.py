"""Which DLLs the real SETUP.EXE loads. It may run elevated from a Downloads
folder, where anyone's file can stand beside it: a DLL from its own folder
would run as administrator. Every DLL it imports must therefore be one that
Windows takes from System32 whatever lies beside the program (a KnownDLL),
and everything loaded later comes from System32 too.
"""

import os
import re
import shutil
import subprocess
import time

from demo_game import reset_folder
from harness import scenario
from rig import DLL_OVERRIDES, Program
from setup_program import START_BUTTON, START_LIMIT
from update_support import TEMPORARY, check_completed, start_on_installed_game

OBJDUMP = "i686-w64-mingw32-objdump"

# The KnownDLLs of Windows 7 and later that a program may import: the loader
# takes them, and what they import, from System32 alone.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "shell32.dll",
              "ole32.dll", "oleaut32.dll", "comdlg32.dll", "imm32.dll", "shlwapi.dll"}


def import_tables(exe):
    """(the DLLs of the import table, lower case; the size of the delay
    import directory) as objdump reads them from the PE file."""
    result = subprocess.run([OBJDUMP, "-p", exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{OBJDUMP} -p {exe}: {result.stderr.decode('utf-8', 'replace').strip()}")
    text = result.stdout.decode("utf-8", "replace")
    names = [m.group(1).lower() for m in re.finditer(r"^\s*DLL Name: (\S+)\s*$", text, re.M)]
    delay = re.search(r"^Entry d [0-9a-f]{8} ([0-9a-f]{8}) Delay Import Directory", text, re.M)
    if not delay:
        raise AssertionError(f"{OBJDUMP} -p {exe} shows no delay import directory entry")
    return names, int(delay.group(1), 16)


@scenario("system libraries only")
def system_libraries_only(t):
    for name, exe in (("the template", t.paths.win32_bin + "/SETUP-template.EXE"),
                      ("the stamped SETUP.EXE", t.paths.setup_exe)):
        with t.case(f"{name} imports only KnownDLLs"):
            names, delay_size = import_tables(exe)
            t.check("kernel32.dll" in names, f"objdump found no import of kernel32.dll in {names}")
            t.equal(sorted(set(names) - KNOWN_DLLS), [], "imported DLLs that are no KnownDLL")
            t.equal(delay_size, 0, "size of the delay import directory (a delay-loaded DLL is looked for "
                                   "in the program's folder too)")


# The planted DLLs. Each is the rig's fake (tests/wine/planted/), copied
# under the name; whatever process runs its entry writes "<name>.dll.ran"
# beside it. Wine is told to prefer a DLL found by the search over its own
# (WINEDLLOVERRIDES=name=n,b), as Windows does for a DLL that is no KnownDLL.
FAKE = "planted.dll"

# name: why SETUP.EXE, or the system code it calls, may look for it.
NOT_LOADED = {
    "bcrypt": "the random names of the take-over of a leftover (loaded from System32 by the run)",
    "uxtheme": "the visual style of the window and its buttons",
    "dwmapi": "the desktop composition that windows and dialogs ask about",
    "cryptbase": "what advapi32's random number function forwards to on Windows",
    "cryptsp": "the crypto provider beneath advapi32",
    "winmm": "the sounds that message boxes may play",
    "userenv": "the user's profile, which registry and shell code ask about",
}

# What Wine loads from the program's folder where Windows would not. They
# document the difference, and they show that the fakes and the overrides
# work: a row that fails here means that Wine changed.
LOADED_BY_WINE_DURING_THE_RUN = {
    "msimg32": "Wine's uxtheme delay-loads it, and Wine resolves delay imports without the "
               "program's SetDefaultDllDirectories (Windows' loader applies it)",
    "combase": "an import of ole32, which Wine's imm32 delay-loads in the same way",
    "rpcrt4": "an import of ole32, as combase",
}
LOADED_BY_WINE_AT_START = {
    "version": "Wine's user32 imports it; Windows' user32 does not",
    "imm32": "Wine's user32 loads it by name while it starts, looking in the program's folder "
             "first; on Windows it is a KnownDLL",
    "ucrtbase": "Wine's msvcrt imports it; Windows' msvcrt does not",
    "sechost": "Wine's advapi32 imports it, and Wine looks for a system DLL's imports in the "
               "program's folder first; Windows takes a KnownDLL's imports from System32",
    "win32u": "Wine's user32 and gdi32 import it, as sechost",
    "zlib1": "a DLL of Wine's own that its user32 imports; Windows has none",
}


def plant(t, folder, names):
    """A fresh folder like a player's Downloads: SETUP.EXE, and the fake
    under each name. Returns SETUP.EXE's path there."""
    reset_folder(folder)
    exe = os.path.join(folder, "SETUP.EXE")
    shutil.copyfile(t.paths.setup_exe, exe)
    for name in names:
        shutil.copyfile(os.path.join(t.paths.win32_bin, "planted", FAKE), os.path.join(folder, name + ".dll"))
    return exe


def launcher(t, names):
    """Starts a program as Explorer would, in its own folder, with Wine
    preferring the named DLLs found by the search to its own."""
    env = dict(t.wine.env, WINEDLLOVERRIDES=f"{DLL_OVERRIDES};{','.join(names)}=n,b")

    def launch(exe, *args):
        popen = subprocess.Popen(["wine", exe, *args], env=env, cwd=os.path.dirname(exe),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = Program(popen, exe)
        t.wine.programs.append(program)
        return program
    return launch


def mark(folder, name):
    """The programs (Windows paths) that ran the fake's entry, one per load."""
    path = os.path.join(folder, name + ".dll.ran")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le", "replace").split("\n")[:-1]


def check_loaded_by_setup(t, loaded, name):
    """A row of a known Wine difference: SETUP.EXE, and only it, loaded the
    fake."""
    t.check(loaded, f"the planted {name}.dll was not loaded: Wine no longer loads it")
    t.check(all(p.upper().endswith("\\SETUP.EXE") for p in loaded), f"{name}.dll was loaded by {loaded}")


@scenario("planted DLLs")
def planted_dlls(t):
    folder = t.paths.drive_c("Users", "Public", "Downloads", "planted")
    game_folder = t.paths.drive_c("Games", "植え込みDLL", "ヴェルトレーン")
    names = list(NOT_LOADED) + list(LOADED_BY_WINE_DURING_THE_RUN)
    with t.case("the update completes with DLLs planted beside SETUP.EXE"):
        updater, game_dir = start_on_installed_game(t, game_folder, plant(t, folder, names), launcher(t, names))
        try:
            # A leftover at the temporary name: its take-over needs bcrypt.
            with open(os.path.join(game_folder, TEMPORARY), "wb") as f:
                f.write(b"MZ, left by an earlier run")
            updater.click(START_BUTTON)
            check_completed(t, updater, game_folder, game_dir)
        finally:
            updater.program.kill()
    for name, why in NOT_LOADED.items():
        with t.case(f"{name}.dll is not loaded ({why})"):
            t.equal(mark(folder, name), [], f"programs that loaded the planted {name}.dll")
    for name, why in LOADED_BY_WINE_DURING_THE_RUN.items():
        with t.case(f"{name}.dll: loaded, a known Wine difference ({why})"):
            check_loaded_by_setup(t, mark(folder, name), name)
    # The loader does not depend on the locale, and these starts are only
    # about Wine: under the first locale alone. Each fake here breaks the
    # process it is planted in (it lacks what Wine's DLLs import from it),
    # so each has a start of its own, ended once the mark is there.
    if t.locale_tag != t.locale_tags[0]:
        return
    for name, why in LOADED_BY_WINE_AT_START.items():
        with t.case(f"{name}.dll: loaded at start, a known Wine difference ({why})"):
            program = launcher(t, [name])(plant(t, folder, [name]))
            try:
                deadline = time.monotonic() + START_LIMIT
                while not mark(folder, name) and program.running() and time.monotonic() < deadline:
                    time.sleep(0.05)
                loaded = mark(folder, name)
            finally:
                program.kill()
            check_loaded_by_setup(t, loaded, name)
