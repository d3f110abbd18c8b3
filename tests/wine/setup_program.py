"""What the Wine scenarios know about SETUP.EXE as a player meets it: the
updater window, its controls, the standard error display, and variants of
the program made from the real build by editing its resources.

    updater = Updater.start(t)                 # started, window found and settled
    updater.button("終了")                      # a control by caption
    box = MessageBox.wait(t.driver, "Setup")   # a message box by caption
    exe, _ = variants(t).form("missing")       # SETUP.EXE without "TFORM1"
    exe = variants(t).payload("truncated")     # SETUP.EXE with a cut-short "EXE"
"""

import os
import re
import shutil

import payload_edits
from rig import RigError

CAPTION = "アップデーター"
START_BUTTON = "アップデート開始"
EXIT_BUTTON = "終了"
OUTER_SIZE = (618, 291)

# The banner image, relative to the window's client area.
IMAGE_LEFT, IMAGE_TOP, IMAGE_WIDTH, IMAGE_HEIGHT = 8, 8, 593, 193

WS_MAXIMIZEBOX = 0x00010000
WS_MINIMIZEBOX = 0x00020000
WS_THICKFRAME = 0x00040000
WS_SYSMENU = 0x00080000
WS_HSCROLL = 0x00100000
WS_VSCROLL = 0x00200000
WS_CAPTION = 0x00C00000
WS_TABSTOP = 0x00010000
WS_EX_APPWINDOW = 0x00040000
DIALOG_CLASS = "#32770"
SS_TYPEMASK = 0x1F
SS_ICON = 0x03

# Limits for waits; generous, since a loaded machine is slow to start Wine
# programs. Nothing waits longer than it has to.
START_LIMIT = 30
EXIT_LIMIT = 20
# For the screen to show what a program has painted: the X server may draw
# it after it has answered a read of the screen.
SCREEN_LIMIT = 10


class Updater:
    """A running SETUP.EXE (or variant) and its window."""

    def __init__(self, driver, program, window):
        self.driver = driver
        self.program = program
        self.window = window
        self.hwnd = window["hwnd"]

    @classmethod
    def start(cls, t, exe=None, args=(), settle=True, launch=None):
        """Starts SETUP.EXE (or `exe`; through `launch` instead of
        t.wine.launch, when given) and waits for its window."""
        program = (launch or t.wine.launch)(exe or t.paths.setup_exe, *args)
        window = t.driver.find(CAPTION, START_LIMIT, settle=settle)
        return cls(t.driver, program, window)

    def tree(self):
        return self.driver.tree(self.hwnd)

    def controls(self):
        return self.tree()["children"]

    def button(self, caption):
        found = [c for c in self.controls() if c["class"].lower() == "button" and c["caption"] == caption]
        if len(found) != 1:
            raise RigError(f"expected one button {caption!r}, found {len(found)}")
        return found[0]

    def click(self, caption):
        """A real click on the button `caption`."""
        self.driver.click(self.button(caption)["hwnd"])

    def buttons_enabled(self):
        """Whether "アップデート開始" and "終了" take input."""
        return self.button(START_BUTTON)["enabled"], self.button(EXIT_BUTTON)["enabled"]

    def image(self):
        found = [c for c in self.controls() if c["class"].lower() != "button"]
        if len(found) != 1:
            raise RigError(f"expected one control besides the buttons, found {len(found)}")
        return found[0]

    def banner(self, width=IMAGE_WIDTH, height=IMAGE_HEIGHT):
        """The banner as the screen shows it, 593 x 193 pixels (or the part
        of that size at its top left, all a small window shows). A window
        just shown, restored or painted again may not have reached the
        screen yet: this reads the screen again (SCREEN_LIMIT at most) until
        the last pixel of the part's top row shows the banner's blue, and
        then takes that read."""
        return self.driver.grab(self.hwnd, IMAGE_LEFT, IMAGE_TOP, width, height,
                                until=((width - 1, 0), (0, 0, 255)), timeout=SCREEN_LIMIT)

    def close(self):
        """Closes through the system menu's command and returns the exit code."""
        self.driver.syscommand(self.hwnd, "close")
        return self.program.wait(EXIT_LIMIT)


class MessageBox:
    """A message box or dialog as the player sees it: its caption, texts,
    buttons and icon."""

    def __init__(self, driver, window):
        self.driver = driver
        self.window = window
        self.hwnd = window["hwnd"]
        children = driver.tree(self.hwnd)["children"]
        statics = [c for c in children if c["class"].lower() == "static"]
        self.icon_controls = [c for c in statics if c["visible"] and c["style"] & SS_TYPEMASK == SS_ICON]
        self.texts = [c["caption"] for c in statics if c["style"] & SS_TYPEMASK != SS_ICON and c["caption"]]
        self.buttons = [c for c in children if c["class"].lower() == "button" and c["visible"]]

    @classmethod
    def wait(cls, driver, caption, timeout=START_LIMIT, settle=True):
        """The first visible box captioned `caption`, once it has come up and
        painted (its icon is judged from the screen). Only dialog windows
        count: the application's own window may bear the same title.
        Without `settle`, another program's window may have the focus."""
        window = driver.find(caption, timeout, settle=settle, window_class=DIALOG_CLASS)
        if not driver.redraw(window["hwnd"], timeout):
            raise RigError(f"the box {caption!r} did not paint")
        return cls(driver, window)

    @property
    def text(self):
        return "\n".join(self.texts)

    @property
    def button_captions(self):
        return [b["caption"].replace("&", "") for b in self.buttons]

    def icons(self):
        """The stock icons shown ("IDI_HAND" is the stop sign)."""
        shown = (self.driver.icon(c["hwnd"], SCREEN_LIMIT) for c in self.icon_controls)
        return [i for i in shown if i]

    def icon(self):
        """The one stock icon shown, or None."""
        icons = self.icons()
        return icons[0] if icons else None

    def press(self, caption="OK"):
        found = [b for b, shown in zip(self.buttons, self.button_captions) if shown == caption]
        if not found:
            raise RigError(f"the box {self.window['caption']!r} has no button {caption!r}")
        self.driver.click(found[0]["hwnd"])

    def dismiss(self):
        """Clicks the box's one button, as the player would, and waits until
        the box is gone."""
        self.driver.click(self.buttons[0]["hwnd"])
        if not self.driver.gone(self.hwnd, 20):
            raise AssertionError(f"the box {self.window['caption']!r} stayed open")


def displayed_text(message):
    """The text the standard error display shows for `message`: a "." is
    added when the last character sorts after "." (every non-ASCII character
    does)."""
    if message and ord(message[-1]) > ord("."):
        return message + "."
    return message


class LineNumber(int):
    """A line number the error message has to give (as a number of its own)."""

    def __new__(cls, text, line_start):
        for number, line in enumerate(text.splitlines(), 1):
            if line.startswith(line_start):
                return super().__new__(cls, number)
        raise RigError(f"the form description has no line {line_start!r}")


def names(message, token):
    """Whether `message` names `token` (a line number stands on its own)."""
    if isinstance(token, LineNumber):
        return re.search(rf"(?<![0-9]){int(token)}(?![0-9])", message) is not None
    return token in message


class Variants:
    """Copies of the real SETUP.EXE with edited resources, made once per run
    under build/wine-variants/ (a fresh build replaces them): a damaged form
    description, a damaged payload, or none (a plain copy under another
    name)."""

    # Damaged form descriptions: name -> what to do to the text. Each edit
    # returns the damaged text and what the error message has to name so the
    # player can tell what is wrong (a word, or the number of the bad line).
    FORM_DAMAGE = {
        "missing": None,
        "syntax": lambda text: (text.replace("[TForm1 Form1]", "[TForm1 Form1", 1),
                                LineNumber(text, "[TForm1 Form1]")),
        "unknown-property": lambda text: (text.replace("Color = ", "Colour = ", 1), "Colour"),
        "unknown-handler": lambda text: (text.replace("= Button3Click", "= Button3Klick", 1), "Button3Klick"),
    }

    # Damaged payloads: name -> what to do to the resource "EXE" (None: remove it).
    PAYLOAD_DAMAGE = {
        "missing": None,
        # One byte short of the token stream: the decoder's second read fails.
        "truncated": lambda payload: payload[:-1],
        # Damage that still decodes (payload_edits.py).
        "literal-run-bit": payload_edits.flip_in_literal_run,
        "match-distance-bit": payload_edits.flip_in_match_distance,
        "crc-bit": payload_edits.flip_in_crc,
        "length-disagrees": payload_edits.shorter_header_length,
        # Whole payloads whose output is no program.
        "unpacks-to-nothing": lambda payload: payload_edits.literal_payload(b""),
        "unpacks-to-mz": lambda payload: payload_edits.literal_payload(b"MZ"),
        "unpacks-to-dos-stub": lambda payload: payload_edits.literal_payload(
            payload_edits.DOS_STUB_POINTING_PAST_THE_END),
    }

    def __init__(self, t):
        self.t = t
        self.paths = t.paths
        self.root = t.paths.variants
        # A new build of the program or of the tool that edits it makes the
        # variants anew.
        self.stamp = " ".join(f"{s.st_size}-{s.st_mtime_ns}" for s in
                              (os.stat(t.paths.setup_exe), os.stat(t.paths.driver_exe)))
        stamp_file = os.path.join(self.root, ".built-from")
        if not os.path.exists(stamp_file) or open(stamp_file).read() != self.stamp:
            # Emptied rather than removed: the folder may belong to the test
            # user in a build folder that the user may not change.
            shutil.rmtree(self.root, ignore_errors=True)
            os.makedirs(self.root, exist_ok=True)
            with open(stamp_file, "w") as f:
                f.write(self.stamp)
        self._form_text = None

    def form_text(self):
        """The form description SETUP.EXE carries, as text."""
        if self._form_text is None:
            out = os.path.join(self.root, "TFORM1.txt")
            if not os.path.exists(out):
                self.t.driver.resource_get(self.paths.setup_exe, "RCDATA", "TFORM1", out)
            self._form_text = open(out, "rb").read().decode("utf-8")
        return self._form_text

    def copy(self, folder, name="SETUP.EXE"):
        """A plain copy of SETUP.EXE under another name, in a folder of its own."""
        target_dir = os.path.join(self.root, folder)
        target = os.path.join(target_dir, name)
        if not os.path.exists(target):
            os.makedirs(target_dir, exist_ok=True)
            shutil.copyfile(self.paths.setup_exe, target + ".part")
            os.replace(target + ".part", target)
        return target

    def payload_bytes(self):
        """The payload SETUP.EXE carries (its resource "EXE")."""
        out = os.path.join(self.root, "EXE.payload")
        if not os.path.exists(out):
            self.t.driver.resource_get(self.paths.setup_exe, "RCDATA", "EXE", out)
        with open(out, "rb") as f:
            return f.read()

    def form(self, damage, name="SETUP.EXE"):
        """(path, token): SETUP.EXE (under `name`) with its form description
        damaged, and what its error message has to name."""
        edit = self.FORM_DAMAGE[damage]
        token = "TFORM1"
        damaged = None
        if edit is not None:
            text = self.form_text()
            damaged, token = edit(text)
            if damaged == text:
                raise RigError(f"the form description has nothing to damage for {damage!r}")
            damaged = damaged.encode("utf-8")
        folder = os.path.join(self.root, f"form-{damage}-{name.encode('utf-8').hex()}")
        return self._edited(folder, name, "TFORM1", damaged), token

    def payload(self, damage):
        """SETUP.EXE with its payload damaged, named SETUP.EXE in a folder of
        its own, so that its title stays Setup."""
        edit = self.PAYLOAD_DAMAGE[damage]
        damaged = None if edit is None else edit(self.payload_bytes())
        return self._edited(os.path.join(self.root, f"payload-{damage}"), "SETUP.EXE", "EXE", damaged)

    def _edited(self, folder, name, resource, data):
        """SETUP.EXE as `name` in `folder`, its RCDATA resource `resource`
        replaced by `data` or, for None, removed; made once."""
        target = os.path.join(folder, name)
        if os.path.exists(target):
            return target
        os.makedirs(folder, exist_ok=True)
        work = os.path.join(folder, "work.exe")
        shutil.copyfile(self.paths.setup_exe, work)
        if data is None:
            self.t.driver.resource_delete(work, "RCDATA", resource)
        else:
            damaged = os.path.join(folder, resource + ".damaged")
            with open(damaged, "wb") as f:
                f.write(data)
            self.t.driver.resource_set(work, "RCDATA", resource, damaged)
        os.replace(work, target)
        return target


def variants(t):
    """The run's one Variants (kept across scenarios and locales)."""
    if "variants" not in t.shared:
        t.shared["variants"] = Variants(t)
    else:
        t.shared["variants"].t = t
    return t.shared["variants"]
