"""The Wine rig: a project-local Wine prefix, a virtual X display, Wine
virtual desktops of chosen sizes, and the driver that looks at and acts on
windows like a player.

Used by the Wine tests (tests/wine/run_wine_tests.py) and by `make run`
(scripts/run.sh). Python standard library only.

    with Display.start() as display:                      # Xvfb, stopped at the end
        with WineSession(display, "ja_JP.UTF-8") as wine:  # warm wineserver
            wine.ensure_prefix()                           # booted once, reused
            driver = wine.desktop(1024, 768)               # driver in that desktop
            app = wine.launch(wine.paths.setup_exe)        # SETUP.EXE as a child
            window = driver.find("アップデーター")
            ...
            app.wait(10)                                   # its exit code

Every wait has a limit; none sleeps for a fixed time.
"""

import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time

LOCALES = ("ja_JP.UTF-8", "en_US.UTF-8")

# RIG_TRACE=1 prints every driver command with the time it took.
TRACE = bool(os.environ.get("RIG_TRACE"))

# Version of the settings below; a prefix made with another one is set up
# again (without booting it anew).
PREFIX_SETTINGS_VERSION = "1"

# The program's Japanese typefaces, mapped to the installed IPA fonts.
FONT_REPLACEMENTS = {
    "ＭＳ Ｐゴシック": "IPAPGothic",
    "MS PGothic": "IPAPGothic",
    "MS UI Gothic": "IPAPGothic",
    "ＭＳ ゴシック": "IPAGothic",
    "MS Gothic": "IPAGothic",
}

# Under a Western locale Wine draws captions and dialogs with Tahoma and
# friends; Windows links them to a Japanese font for the characters they
# lack, and so does the prefix (else Japanese captions come out as boxes).
SYSTEM_LINKED_FONTS = ("Tahoma", "Tahoma Bold", "Microsoft Sans Serif", "MS Sans Serif", "Segoe UI")
SYSTEM_LINK_TARGET = "ipagp.ttf,IPAPGothic"

# Wine's own TrueType fonts (Debian's fonts-wine), which this Wine build does
# not find by itself: Marlett draws the title-bar buttons, Tahoma is the
# Western system font. They go where Windows keeps its fonts.
WINE_FONTS_DIR = "/usr/share/wine/fonts"

# Wine's prompts to install its .NET and HTML engines never come up.
DLL_OVERRIDES = "mscoree,mshtml="


class RigError(Exception):
    """The rig itself could not do what it was asked (not a test failure)."""


class DriverCommandFailed(RigError):
    def __init__(self, command, answer):
        super().__init__(f"{command}: {answer.get('error')}")
        self.answer = answer


class Paths:
    """Where the rig finds the build and keeps its state."""

    def __init__(self, root=None, win32_bin=None):
        self.root = os.path.abspath(root or os.path.join(os.path.dirname(__file__), "..", ".."))
        self.build = os.path.join(self.root, "build")
        self.win32_bin = os.path.abspath(win32_bin or os.path.join(self.build, "win32", "bin"))
        self.setup_exe = os.path.join(self.win32_bin, "SETUP.EXE")
        self.driver_exe = os.path.join(self.win32_bin, "rigdriver.exe")
        self.restool_exe = os.path.join(self.win32_bin, "restool.exe")
        self.other_program_exe = os.path.join(self.win32_bin, "otherprogram.exe")
        self.prefix = os.path.join(self.build, "wineprefix")
        # Folders the rig writes under build/ belong to the test user in a
        # run started as root (unprivileged.USER_FOLDERS lists them).
        self.artifacts = os.path.join(self.build, "test-artifacts")
        self.variants = os.path.join(self.build, "wine-variants")

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)


def windows_path(unix_path):
    """The path as a program in the prefix names it (Wine maps Z: to /)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def _wait_for_line(stream, deadline, what):
    """One line from a pipe, waiting at most until `deadline`."""
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise RigError(f"timeout waiting for {what}")
        ready, _, _ = select.select([stream], [], [], remaining)
        if ready:
            line = stream.readline()
            if not line:
                raise RigError(f"{what}: the process ended")
            return line


class Display:
    """An X display: a private Xvfb (the default) or the user's own."""

    def __init__(self, name, process=None):
        self.name = name
        self.process = process

    @classmethod
    def start(cls, width=2048, height=1200, timeout=30):
        # -displayfd lets the server pick a free display number itself, so
        # rigs running side by side (or a user's own display) never collide.
        read_end, write_end = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end, "r") as numbers:
                line = _wait_for_line(numbers, time.monotonic() + timeout, "Xvfb to start")
        except Exception:
            process.kill()
            process.wait()
            raise
        return cls(":" + line.strip(), process)

    @classmethod
    def existing(cls, name):
        return cls(name)

    @property
    def headless(self):
        return self.process is not None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Program:
    """A Windows program started by the rig, as a child process: its exit code
    is the program's own."""

    def __init__(self, popen, path):
        self.popen = popen
        self.path = path

    def wait(self, timeout):
        """The exit code; raises RigError when the program is still running
        after `timeout` seconds."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise RigError(f"{os.path.basename(self.path)} still running after {timeout} s") from None

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        """Ends the program at once, as a crash or the task manager would."""
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGKILL)
        self.popen.wait()


class Block:
    """A block of screen pixels, (r, g, b) tuples row by row."""

    def __init__(self, width, height, hex_text):
        self.width = width
        self.height = height
        raw = bytes.fromhex(hex_text)
        self.pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def row(self, y):
        return self.pixels[y * self.width:(y + 1) * self.width]

    def __eq__(self, other):
        return (self.width, self.height, self.pixels) == (other.width, other.height, other.pixels)


class Driver:
    """The rig's driver (rigdriver.exe) running in one Wine desktop. Each call
    is one command line out and one JSON line back."""

    def __init__(self, session, popen, hello):
        self.session = session
        self.popen = popen
        self.hello = hello

    @property
    def screen(self):
        return tuple(self.hello["screen"])

    def call(self, command, *args, timeout=60):
        line = "\t".join([command] + [str(a) for a in args])
        if "\n" in line:
            raise RigError("a driver argument contains a line break")
        started = time.monotonic()
        try:
            self.popen.stdin.write((line + "\n").encode("utf-8"))
            self.popen.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise RigError(f"{command}: rigdriver has ended") from None
        answer = json.loads(_wait_for_line(self.popen.stdout, time.monotonic() + timeout, command))
        if TRACE:
            print(f"rig: {time.monotonic() - started:6.3f} s  {line[:100]}", file=sys.stderr)
        if not answer.get("ok"):
            raise DriverCommandFailed(command, answer)
        return answer

    # Looking.
    def find(self, caption, timeout=20, settle=True, window_class=""):
        """The first visible top-level window captioned exactly `caption` (of
        `window_class`, when given: "#32770" for message boxes), waiting for
        it up to `timeout` seconds; its description. With `settle`, also
        waits until it has come up completely (see settle)."""
        answer = self.call("find", caption, int(timeout * 1000), window_class, timeout=timeout + 30)
        window = answer["window"]
        if settle and not self.settle(window["hwnd"], timeout):
            raise RigError(f"the window {caption!r} was shown but never became the active "
                           f"foreground window with the keyboard focus inside it")
        return window

    def settle(self, hwnd, timeout=20):
        """Waits until the window is the foreground and active window with the
        focus on it or a control of it; False when that never happens. Input
        sent to a window still being activated can be lost."""
        return self.call("settle", hwnd, int(timeout * 1000), timeout=timeout + 30)["settled"]

    def wait_focus(self, hwnd, target, timeout=10):
        """Whether the keyboard focus of the window's thread reaches `target`."""
        return self.call("waitfocus", hwnd, target, int(timeout * 1000), timeout=timeout + 30)["reached"]

    def wait_size(self, hwnd, width, height, timeout=10):
        """Whether the window's outer size becomes width x height."""
        return self.call("waitsize", hwnd, width, height, int(timeout * 1000), timeout=timeout + 30)["reached"]

    def count(self, caption, window_class=""):
        """How many visible top-level windows have this caption (and class)."""
        return self.call("count", caption, window_class)["count"]

    def windows(self):
        return self.call("windows")["windows"]

    def tree(self, hwnd):
        """The window with "children" (class, caption, x/y/w/h relative to its
        client area, enabled, visible, focused) and "focus"."""
        return self.call("tree", hwnd)["window"]

    def gone(self, hwnd, timeout=10):
        return self.call("gone", hwnd, int(timeout * 1000), timeout=timeout + 30)["gone"]

    def grab(self, hwnd, x, y, width, height, until=None, timeout=10):
        """Pixels of the screen over the window's client area at (x, y), as
        one read of the screen. With `until` = ((bx, by), (r, g, b)): reads
        again until that pixel of the block shows the colour, up to
        `timeout` seconds, and returns the last read (for pictures still on
        their way to the screen; the caller's checks tell when it never
        came)."""
        if until is None:
            answer = self.call("grab", hwnd, x, y, width, height)
        else:
            (bx, by), colour = until
            answer = self.call("grab", hwnd, x, y, width, height, bx, by, "%02x%02x%02x" % tuple(colour),
                               int(timeout * 1000), timeout=timeout + 30)
        return Block(answer["w"], answer["h"], answer["hex"])

    def pixel(self, hwnd, x, y):
        return self.grab(hwnd, x, y, 1, 1).at(0, 0)

    def icon(self, hwnd, timeout=10):
        """Which stock icon a static control shows ("IDI_HAND", ...) or None.
        The screen shows a program's painting a moment after the program has
        done it (later still on a busy machine): for a control that holds an
        icon this looks again until a stock icon is recognised, up to
        `timeout` seconds; one that holds none gets one look."""
        return self.call("icon", hwnd, int(timeout * 1000), timeout=timeout + 30)["stock"]

    def title_icon(self, hwnd, exe, name, timeout=10):
        """How well the window's title bar shows icon `name` of program `exe`:
        {"score": share of its opaque pixels seen, "default_score": the same
        for the system's default icon}. Looks again, as icon does, until the
        score reaches 0.95 or `timeout` seconds have passed."""
        return self.call("titleicon", hwnd, windows_path(exe), name, int(timeout * 1000),
                         timeout=timeout + 30)

    def hittest(self, hwnd, x, y):
        return self.call("hittest", hwnd, x, y)["hit"]

    # Acting.
    def click(self, hwnd):
        """A real left click at the centre of the window or control."""
        self.call("click", hwnd)

    def post_click(self, hwnd):
        """BM_CLICK: the fallback when real input cannot be used."""
        self.call("postclick", hwnd)

    def click_close_box(self, hwnd):
        self.call("closebox", hwnd)

    def syscommand(self, hwnd, command):
        """WM_SYSCOMMAND ("close", "minimize", "maximize", "restore") as the
        system menu sends it."""
        self.call("syscommand", hwnd, command)

    def keys(self, hwnd, spec):
        """Keys such as "alt+f4" or "tab" to the window's top level; chords
        separated by spaces ("enter alt+f4") in one burst."""
        self.call("keys", hwnd, spec)

    def click_then_keys(self, hwnd, spec):
        """A real click at the control's centre and then keys (as for keys),
        in one burst of input: queued before the program handles the click."""
        self.call("clickkeys", hwnd, spec)

    def foreground(self, hwnd):
        return self.call("foreground", hwnd)["foreground"]

    def drag(self, hwnd, start, end):
        """A mouse drag between two screen points (a frame edge, say); what
        it saw: "front" (the window came to the front), "sizing" (the
        program entered its sizing or moving loop in time) and "followed"
        (the frame followed to the end)."""
        return self.call("drag", hwnd, start[0], start[1], end[0], end[1])

    def set_position(self, hwnd, x, y, width, height):
        self.call("setpos", hwnd, x, y, width, height)

    def cover(self, hwnd, timeout=10):
        """Puts a window of the driver's own over the window; True once the
        screen shows it there. Take it away with uncover()."""
        return self.call("cover", hwnd, int(timeout * 1000), timeout=timeout + 30)["shown"]

    def uncover(self, timeout=10):
        """Takes the cover away (if any); True when no pixel of it is left."""
        return self.call("uncover", int(timeout * 1000), timeout=timeout + 30)["clean"]

    def redraw(self, hwnd, timeout=10):
        """Invalidates the window and waits until the program has painted it.
        The screen may show the painting (or first only the erase) a moment
        later: what reads pixels afterwards waits for what it looks for
        (grab with `until`, icon, title_icon)."""
        return self.call("redraw", hwnd, int(timeout * 1000), timeout=timeout + 30)["painted"]

    def watch_start(self):
        """Starts recording windows that other programs create or show."""
        self.call("watch_start")

    def watch_stop(self):
        return self.call("watch_stop")["seen"]

    # Registry, in the prefix's user and machine hives.
    def reg_set(self, path, name, value_type, data):
        """`data`: bytes (stored exactly) or str (stored as UTF-16 with its
        terminating NUL, as the W functions store text)."""
        if isinstance(data, str):
            data = (data + "\0").encode("utf-16-le")
        self.call("regset", path, name, value_type, bytes(data).hex())

    def reg_get(self, path, name):
        """None, or (type, bytes)."""
        answer = self.call("regget", path, name)
        if not answer["exists"]:
            return None
        return answer["type"], bytes.fromhex(answer["hex"])

    def reg_key(self, path):
        """None, or {"values": [...], "subkeys": [...]}."""
        answer = self.call("regkey", path)
        return answer if answer["exists"] else None

    def reg_acl(self, path, sddl):
        """Replaces the key's DACL ("D:P(A;;KR;;;WD)": everyone may only read;
        "D:P": nobody may open it). reg_delete_key opens it up again first."""
        self.call("regacl", path, sddl)

    def error_text(self, code):
        """The system's description of a Windows error code in this prefix
        and locale, as FormatMessageW gives it to a program."""
        return self.call("errortext", code)["text"]

    def reg_delete_value(self, path, name):
        self.call("regdel", path, name)

    def reg_delete_key(self, path):
        self.call("regdelkey", path)

    # Resources of program files (copies made for test variants).
    def version_info(self, exe):
        """The file's version information as Windows's version functions read
        it: {"file_version", "product_version", "strings": {key: text}}."""
        return self.call("version", windows_path(exe))

    def resources(self, exe):
        return self.call("res_list", windows_path(exe))["resources"]

    def resource_get(self, exe, res_type, name, out_file):
        self.call("res_get", windows_path(exe), res_type, name, windows_path(out_file))

    def resource_set(self, exe, res_type, name, in_file):
        self.call("res_set", windows_path(exe), res_type, name, windows_path(in_file))

    def resource_set_language(self, exe, res_type, name, language, in_file):
        """Writes the resource in `language` (a number) alone; its other
        languages stay as they are."""
        self.call("res_set_lang", windows_path(exe), res_type, name, str(language), windows_path(in_file))

    def resource_delete(self, exe, res_type, name):
        self.call("res_delete", windows_path(exe), res_type, name)

    def quit(self):
        if self.popen.poll() is None:
            try:
                self.popen.stdin.write(b"quit\n")
                self.popen.stdin.flush()
                self.popen.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.popen.wait(10)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


class WineSession:
    """One wineserver kept warm for the prefix, under one locale, on one X
    display. Every program it starts runs in the session's current desktop."""

    def __init__(self, display, locale, paths=None, prefix=None):
        self.display = display
        self.locale = locale
        self.paths = paths or Paths()
        self.prefix = prefix or self.paths.prefix
        self.env = self._environment()
        self.driver = None
        self.desktop_name = None
        self.programs = []
        self._lock = None

    def _environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": DLL_OVERRIDES,
            "DISPLAY": self.display.name,
            # Wine takes the code page from the locale: 932 under Japanese.
            "LANG": self.locale,
            "LC_ALL": self.locale,
        })
        return env

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        # One session at a time per prefix: a second run (another engineer's
        # `make test`, `make run`) would otherwise kill this one's wineserver.
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        self._lock = open(self.prefix + ".lock", "w")
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"rig: waiting for another run that uses {self.prefix}", file=sys.stderr, flush=True)
            fcntl.flock(self._lock, fcntl.LOCK_EX)
        # A wineserver left from an earlier run may hold desktops on a display
        # that is gone; start from a clean one.
        self._wineserver("-k", check=False)
        if os.path.isdir(self.prefix):
            self._wineserver("-p")

    def stop(self):
        for program in self.programs:
            program.kill()
        self.programs = []
        if self.driver:
            self.driver.quit()
            self.driver = None
        self._wineserver("-k", check=False)
        if self._lock:
            self._lock.close()  # releases the prefix
            self._lock = None

    def _wineserver(self, *args, check=True):
        try:
            subprocess.run(["wineserver", *args], env=self.env, check=check, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise RigError(f"wineserver {' '.join(args)} did not return") from None

    # The prefix.
    def ensure_prefix(self, log=print):
        """Boots the prefix once and applies the rig's settings; later calls
        (and later runs) reuse it."""
        marker = os.path.join(self.prefix, ".rig-settings")
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            log(f"rig: creating the Wine prefix {self.prefix} (once)")
            shutil.rmtree(self.prefix, ignore_errors=True)
            os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
            result = subprocess.run(["wineboot", "-i"], env=self.env, timeout=600,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if result.returncode != 0:
                raise RigError("wineboot failed:\n" + result.stdout.decode("utf-8", "replace"))
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=600)
            self._wineserver("-p")
        current = open(marker).read().strip() if os.path.exists(marker) else ""
        if current != PREFIX_SETTINGS_VERSION:
            fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            for name in sorted(os.listdir(WINE_FONTS_DIR)) if os.path.isdir(WINE_FONTS_DIR) else []:
                if name.lower().endswith(".ttf"):
                    shutil.copyfile(os.path.join(WINE_FONTS_DIR, name), os.path.join(fonts, name))
            driver = self._start_driver()
            try:
                for name, font in FONT_REPLACEMENTS.items():
                    driver.reg_set(r"HKCU\Software\Wine\Fonts\Replacements", name, "REG_SZ", font)
                link = (SYSTEM_LINK_TARGET + "\0\0").encode("utf-16-le")
                for name in SYSTEM_LINKED_FONTS:
                    driver.reg_set(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                                   name, "REG_MULTI_SZ", link)
                # A crashing program ends with its exit code, without a
                # debugger dialog waiting for someone to close it.
                driver.reg_set(r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD",
                               (0).to_bytes(4, "little"))
            finally:
                driver.quit()
            with open(marker, "w") as f:
                f.write(PREFIX_SETTINGS_VERSION + "\n")

    # Desktops and the driver.
    def desktop(self, width, height):
        """Makes a Wine virtual desktop of this size the one where programs
        started from now on appear, and returns a driver running in it."""
        name = f"rig{width}x{height}"
        if self.driver and self.driver.popen.poll() is not None:
            self.driver = None  # it died; the next one starts afresh
            self.desktop_name = None
        if self.driver and self.desktop_name == name:
            return self.driver
        driver = self.driver or self._start_driver()
        driver.reg_set(r"HKCU\Software\Wine\Explorer\Desktops", name, "REG_SZ", f"{width}x{height}")
        driver.reg_set(r"HKCU\Software\Wine\Explorer", "Desktop", "REG_SZ", name)
        # A process joins a desktop when it starts, so the driver is started
        # again inside the new one.
        driver.quit()
        self.driver = None
        driver = self._start_driver()
        if driver.screen != (width, height):
            driver.quit()
            raise RigError(f"desktop {name} came up as {driver.screen}")
        self.driver = driver
        self.desktop_name = name
        return driver

    def _start_driver(self, timeout=120):
        if not os.path.exists(self.paths.driver_exe):
            raise RigError(f"{self.paths.driver_exe} is missing: run `make win32`")
        popen = subprocess.Popen(["wine", self.paths.driver_exe], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        try:
            hello = json.loads(_wait_for_line(popen.stdout, time.monotonic() + timeout, "rigdriver to start"))
        except Exception:
            popen.kill()
            popen.wait()
            raise
        return Driver(self, popen, hello)

    # Programs.
    def launch(self, exe, *args, cwd=None):
        """Starts a Windows program in the current desktop: a unix path, or
        the name of one of Wine's own programs ("start", "cmd")."""
        popen = subprocess.Popen(["wine", exe, *args], env=self.env, cwd=cwd or os.path.dirname(exe) or None,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        program = Program(popen, exe)
        self.programs.append(program)
        return program

    def run(self, exe, *args, timeout=120):
        """Runs a program to its end; its exit code."""
        program = self.launch(exe, *args)
        return program.wait(timeout)

    def forget_finished(self):
        self.programs = [p for p in self.programs if p.running()]

    def kill_programs(self):
        for program in self.programs:
            program.kill()
        self.programs = []

    # Pictures.
    def screenshot(self, path):
        """The current desktop as the player sees it, saved as PNG."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        target = "root"
        if self.desktop_name:
            window_id = self._desktop_window_id()
            if window_id:
                target = window_id
        subprocess.run(["import", "-display", self.display.name, "-window", target, path],
                       check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def _desktop_window_id(self):
        result = subprocess.run(["xwininfo", "-display", self.display.name, "-name",
                                 f"{self.desktop_name} - Wine desktop"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            if "Window id:" in line:
                return line.split("Window id:")[1].split()[0]
        return None
