"""The updater window, its banner, closing, the single-instance guard and the
standard error display, as a player meets them: the real SETUP.EXE under
Wine, looked at on the screen and driven with real input."""

import threading

from demo_game import install_game, record_game_dir
from harness import scenario
from rig import windows_path
from setup_program import (CAPTION, DIALOG_CLASS, EXIT_BUTTON, EXIT_LIMIT, IMAGE_HEIGHT, IMAGE_LEFT,
                           IMAGE_TOP, IMAGE_WIDTH, OUTER_SIZE, SCREEN_LIMIT, START_BUTTON, START_LIMIT,
                           WS_CAPTION, WS_EX_APPWINDOW, WS_HSCROLL, WS_MAXIMIZEBOX, WS_MINIMIZEBOX,
                           WS_SYSMENU, WS_THICKFRAME, WS_VSCROLL, MessageBox, Updater, displayed_text,
                           names, variants)

WHITE = (255, 255, 255)
COVER = (255, 0, 255)


def gradient(row):
    """The banner's blue at a row, as the window's description of the banner
    gives it: ((H - i) * 255) / H for H = 193."""
    return (0, 0, ((IMAGE_HEIGHT - row) * 255) // IMAGE_HEIGHT)


def rect_of(control):
    return (control["x"], control["y"], control["w"], control["h"])


def outer_size(window):
    left, top, right, bottom = window["rect"]
    return (right - left, bottom - top)


# ---------------------------------------------------------------------------
# Centring: outer top-left corner for each screen size.

CENTRING = [
    # screen width, height -> outer left, top
    ((1024, 768), (203, 238)),
    ((1920, 1080), (651, 394)),
    ((600, 480), (-9, 94)),      # smaller than the window: negative
    ((617, 290), (0, 0)),        # a difference of -1 halves to 0, not -1
]


@scenario("centring", desktop=None)
def centring(t):
    for (width, height), corner in CENTRING:
        with t.case(f"{width}x{height} screen puts the window at {corner}"):
            t.use_desktop(width, height)
            install_game(t.paths)
            record_game_dir(t.driver)
            updater = Updater.start(t)
            t.screenshot(f"{width}x{height}")
            left, top, _, _ = updater.window["rect"]
            t.equal((left, top), corner, "outer top-left corner")
            t.equal(outer_size(updater.window), OUTER_SIZE, "outer size")
            t.equal(updater.close(), 0, "exit code")


# ---------------------------------------------------------------------------
# The window and its controls.

CONTROLS = [
    # caption (None: the banner image), is a button, rect in the client area
    (None, False, (IMAGE_LEFT, IMAGE_TOP, IMAGE_WIDTH, IMAGE_HEIGHT)),
    (START_BUTTON, True, (8, 216, 113, 33)),
    (EXIT_BUTTON, True, (496, 216, 83, 33)),
]


@scenario("window")
def window(t):
    install_game(t.paths)
    record_game_dir(t.driver)
    updater = Updater.start(t)
    t.screenshot("window")
    tree = updater.tree()

    with t.case("caption, outer size and a sizeable frame with system menu, minimise and maximise"):
        t.equal(tree["caption"], CAPTION, "caption")
        t.equal(outer_size(tree), OUTER_SIZE, "outer size")
        for bit, what in ((WS_CAPTION, "title bar"), (WS_SYSMENU, "system menu"), (WS_THICKFRAME, "sizeable frame"),
                          (WS_MINIMIZEBOX, "minimise box"), (WS_MAXIMIZEBOX, "maximise box")):
            t.check(tree["style"] & bit, f"the window has no {what} (style {tree['style']:#x})")

    with t.case("the taskbar entry is captioned with the application title"):
        # The form is owned, so the taskbar shows its owner, the application
        # window, which carries the title.
        t.check(tree["owner"], "the window has no owner (the application window)")
        t.check(not tree["exstyle"] & WS_EX_APPWINDOW, "the form puts itself on the taskbar")
        owner = t.driver.tree(tree["owner"])
        t.equal(owner["caption"], "Setup", "caption of the application window")
        t.check(owner["visible"] and not owner["owner"], "the application window is not a taskbar window")

    with t.case("the title bar shows the program's own icon"):
        shown = t.driver.title_icon(updater.hwnd, t.paths.setup_exe, "MAINICON", SCREEN_LIMIT)
        t.check(shown["score"] >= 0.95, f"MAINICON is not in the title bar: {shown}")
        t.check(shown["default_score"] < 0.5, f"the system's default icon matches as well: {shown}")

    children = tree["children"]
    with t.case("exactly three controls"):
        t.equal(len(children), len(CONTROLS), "number of controls")

    for caption, is_button, rect in CONTROLS:
        name = caption or "banner image"
        with t.case(f"{name} at {rect}"):
            found = [c for c in children if c["caption"] == (caption or "") and
                     (c["class"].lower() == "button") == is_button]
            t.equal(len(found), 1, f"controls like {name}")
            t.equal(rect_of(found[0]), rect, f"{name}: x, y, width, height in the client area")
            t.check(found[0]["visible"] and found[0]["enabled"], f"{name} is not visible and enabled")

    with t.case(f"{START_BUTTON} has the keyboard focus"):
        t.equal(tree["focus"], updater.button(START_BUTTON)["hwnd"], "focused window")

    with t.case(f"Tab moves the focus to {EXIT_BUTTON} and back"):
        exit_button = updater.button(EXIT_BUTTON)["hwnd"]
        start_button = updater.button(START_BUTTON)["hwnd"]
        t.driver.keys(updater.hwnd, "tab")
        t.check(t.driver.wait_focus(updater.hwnd, exit_button), f"Tab did not move the focus to {EXIT_BUTTON}")
        t.driver.keys(updater.hwnd, "tab")
        t.check(t.driver.wait_focus(updater.hwnd, start_button),
                f"Tab did not move the focus back to {START_BUTTON}")

    banner = updater.banner()
    t.shared.setdefault("banner", {})[t.locale_tag] = banner
    banner_checks(t, banner)

    with t.case("the banner image is exactly where it belongs"):
        # Just outside the image the window's own background shows.
        background = t.driver.pixel(updater.hwnd, 2, 2)
        for x, y in ((IMAGE_LEFT - 1, 100), (IMAGE_LEFT + IMAGE_WIDTH, 100),
                     (300, IMAGE_TOP - 1), (300, IMAGE_TOP + IMAGE_HEIGHT)):
            t.equal(t.driver.pixel(updater.hwnd, x, y), background, f"client pixel ({x}, {y})")

    with t.case("closes with exit code 0"):
        t.equal(updater.close(), 0, "exit code")


# Banner: sampled at the image's last column, where no text reaches.
BANNER_ROWS = [(0, 255), (1, 253), (96, 128), (191, 2), (192, 1)]
TEXT_LINES = [10, 50, 70, 95, 130]  # cell tops; cells are 16 pixels high
TEXT_X = 10


def banner_checks(t, banner):
    for row, blue in BANNER_ROWS:
        with t.case(f"banner row {row} is blue {blue}"):
            t.equal(banner.at(IMAGE_WIDTH - 1, row), (0, 0, blue), f"pixel ({IMAGE_WIDTH - 1}, {row})")

    with t.case("every banner row has its own shade, none black"):
        column = [banner.at(IMAGE_WIDTH - 1, row) for row in range(IMAGE_HEIGHT)]
        t.equal(column, [gradient(row) for row in range(IMAGE_HEIGHT)], "last column, top to bottom")
        t.equal(len(set(column)), IMAGE_HEIGHT, "distinct shades")
        t.check((0, 0, 0) not in column, "a black row")

    with t.case("above and below the text the gradient fills every pixel of each row"):
        text_free = list(range(0, TEXT_LINES[0])) + list(range(TEXT_LINES[-1] + 16, IMAGE_HEIGHT))
        for row in text_free:
            wrong = [x for x, p in enumerate(banner.row(row)) if p != gradient(row)]
            t.check(not wrong, f"row {row}: {len(wrong)} pixels not {gradient(row)}, first at x={wrong[:1]}")

    for top in TEXT_LINES:
        with t.case(f"white text on the gradient in the line at y={top}"):
            white = 0
            plain = 0
            for row in range(top, top + 16):
                g = gradient(row)
                for x, p in enumerate(banner.row(row)):
                    if p == WHITE:
                        white += 1
                        t.check(x >= TEXT_X, f"white at x={x}, left of the text origin")
                    elif p == g:
                        plain += 1
                    else:
                        # Smoothed glyph edges mix white into this row's blue.
                        t.check(p[0] == p[1] and p[2] >= g[2] and p[0] > 0,
                                f"pixel ({x}, {row}) is {p}: neither text nor the gradient behind it")
            t.check(white >= 100, f"only {white} white pixels: the line is missing")
            t.check(plain >= 0.5 * 16 * IMAGE_WIDTH,
                    f"only {plain} pixels show the gradient: the text has a background")
            for row in (top - 2, top - 1, top + 16, top + 17):
                t.check(WHITE not in banner.row(row), f"text outside its 16-pixel cell, in row {row}")


@scenario("banner in both locales", desktop=None)
def banner_across_locales(t):
    # One comparison, after the run's last locale, of what the window
    # scenario saw in each locale; without both banners it fails.
    if t.locale_tag != t.locale_tags[-1]:
        return
    with t.case("the banner looks the same under the Japanese and the Western locale"):
        seen = t.shared.get("banner", {})
        missing = [tag for tag in ("ja", "en") if tag not in seen]
        t.check(not missing, f"no banner from the window scenario under {' and '.join(missing)} "
                             "(it has to run in both locales before this one)")
        if seen["ja"] != seen["en"]:
            differing = sum(1 for a, b in zip(seen["ja"].pixels, seen["en"].pixels) if a != b)
            t.check(False, f"{differing} of {len(seen['ja'].pixels)} pixels differ")


# ---------------------------------------------------------------------------
# Covering and resizing.

@scenario("cover and resize")
def cover_and_resize(t):
    install_game(t.paths)
    record_game_dir(t.driver)
    updater = Updater.start(t)
    before = updater.banner()
    driver = t.driver
    layout = {c["hwnd"]: rect_of(c) for c in updater.controls()}

    with t.case("the banner is unchanged after another window covered it"):
        try:
            t.check(driver.cover(updater.hwnd), "the covering window did not come in front")
            t.equal(driver.pixel(updater.hwnd, 300, 100), COVER, "the banner under the covering window")
            t.screenshot("covered")
        finally:
            clean = driver.uncover()
        t.check(clean, "the cover left traces on the window")
        # Windows without composition ask the program to paint what was
        # covered; Wine keeps a copy. Make the program paint it itself.
        t.check(driver.redraw(updater.hwnd), "the program did not paint the window again")
        t.equal(updater.banner(), before, "banner after uncovering")

    left, top, right, bottom = updater.window["rect"]
    corner = (right - 2, bottom - 2)

    with t.case("made larger, the window keeps its controls in place and its banner"):
        seen = driver.drag(updater.hwnd, corner, (corner[0] + 150, corner[1] + 100))
        t.check(driver.wait_size(updater.hwnd, OUTER_SIZE[0] + 150, OUTER_SIZE[1] + 100),
                f"dragging the frame's corner did not resize the window ({seen})")
        t.check(driver.redraw(updater.hwnd), "the program did not paint the window again")
        t.screenshot("larger")
        t.equal({c["hwnd"]: rect_of(c) for c in updater.controls()}, layout, "control rectangles")
        t.equal(updater.banner(), before, "banner")

    with t.case("made smaller than its contents, the window scrolls and keeps its controls"):
        current = driver.tree(updater.hwnd)["rect"]
        now = (current[2] - 2, current[3] - 2)
        seen = driver.drag(updater.hwnd, now, (left + 400 - 2, top + 200 - 2))
        t.check(driver.wait_size(updater.hwnd, 400, 200),
                f"dragging the frame's corner did not resize the window ({seen})")
        t.check(driver.redraw(updater.hwnd), "the program did not paint the window again")
        t.screenshot("smaller")
        tree = driver.tree(updater.hwnd)
        t.check(tree["style"] & WS_HSCROLL and tree["style"] & WS_VSCROLL,
                f"no scroll bars on a window smaller than its contents (style {tree['style']:#x})")
        t.equal({c["hwnd"]: rect_of(c) for c in tree["children"]}, layout, "control rectangles")
        client_width = tree["client"][2] - tree["client"][0]
        client_height = tree["client"][3] - tree["client"][1]
        width = min(IMAGE_WIDTH, client_width - IMAGE_LEFT)
        height = min(IMAGE_HEIGHT, client_height - IMAGE_TOP)
        shown = updater.banner(width, height)
        t.equal(shown.pixels, [before.at(x, y) for y in range(height) for x in range(width)],
                "the visible part of the banner")

    with t.case("closes with exit code 0 after resizing"):
        t.equal(updater.close(), 0, "exit code")


# ---------------------------------------------------------------------------
# The show state a program is started with (a shortcut set to "minimised",
# say) applies to the window's first showing.

@scenario("show state")
def show_state(t):
    install_game(t.paths)
    record_game_dir(t.driver)
    exe = windows_path(t.paths.setup_exe)

    with t.case("started minimised: only the taskbar entry, and restoring it shows the window"):
        # start /wait passes the show state on and ends with the program's code.
        program = t.wine.launch("start", "/wait", "/min", exe)
        entry = t.driver.find("Setup", START_LIMIT, settle=False)
        t.screenshot("minimised")
        t.check(entry["iconic"], "the taskbar entry is not minimised")
        t.equal(t.driver.count(CAPTION), 0, "updater windows shown")
        t.driver.syscommand(entry["hwnd"], "restore")
        window = t.driver.find(CAPTION, START_LIMIT)
        left, top, _, _ = window["rect"]
        t.equal((left, top), (203, 238), "outer top-left corner once restored")
        restored = Updater(t.driver, program, window)
        t.equal(restored.banner().at(IMAGE_WIDTH - 1, 0), (0, 0, 255), "banner once restored")
        t.equal(restored.close(), 0, "exit code")

    with t.case("started maximised: the window comes up maximised"):
        program = t.wine.launch("start", "/wait", "/max", exe)
        window = t.driver.find(CAPTION, START_LIMIT)
        t.screenshot("maximised")
        t.check(window["zoomed"], "the window is not maximised")
        t.equal(Updater(t.driver, program, window).close(), 0, "exit code")


# ---------------------------------------------------------------------------
# Closing: every way a player closes the window ends the program with 0.

def close_with_exit_button(t, updater):
    t.driver.click(updater.button(EXIT_BUTTON)["hwnd"])


def close_with_close_box(t, updater):
    t.driver.click_close_box(updater.hwnd)


def close_with_alt_f4(t, updater):
    t.driver.keys(updater.hwnd, "alt+f4")


def close_with_system_menu(t, updater):
    t.driver.syscommand(updater.hwnd, "close")


CLOSINGS = [
    (f"the {EXIT_BUTTON} button", close_with_exit_button),
    ("the title bar's close box", close_with_close_box),
    ("Alt+F4", close_with_alt_f4),
    ("the system menu's Close", close_with_system_menu),
]


@scenario("closing")
def closing(t):
    install_game(t.paths)
    record_game_dir(t.driver)
    for name, close in CLOSINGS:
        with t.case(f"{name} ends the program with exit code 0"):
            updater = Updater.start(t)
            close(t, updater)
            t.equal(updater.program.wait(EXIT_LIMIT), 0, "exit code")
            t.check(t.driver.count(CAPTION) == 0, "the window is still shown")
    t.screenshot("after closing")


# ---------------------------------------------------------------------------
# One copy at a time.

@scenario("single instance")
def single_instance(t):
    install_game(t.paths)
    record_game_dir(t.driver)
    first = Updater.start(t)

    with t.case("a second copy ends at once with exit code 1 and shows nothing"):
        t.driver.watch_start()
        code = t.wine.launch(t.paths.setup_exe).wait(START_LIMIT)
        seen = [w for w in t.driver.watch_stop() if w["pid"] != first.window["pid"]]
        t.equal(code, 1, "exit code of the second copy")
        t.equal(seen, [], "windows the second copy made")
        t.check(first.program.running(), "the first copy ended")
        t.equal(t.driver.count(CAPTION), 1, "updater windows")

    with t.case("a second copy with command-line arguments ends with 1 as well"):
        code = t.wine.launch(t.paths.setup_exe, "/S", "--help").wait(START_LIMIT)
        t.equal(code, 1, "exit code of the second copy")
    t.screenshot("first copy")

    with t.case("a copy started after the first has closed starts normally"):
        t.equal(first.close(), 0, "exit code of the first copy")
        t.driver.watch_start()
        again = Updater.start(t)
        seen = t.driver.watch_stop()
        t.check(any(w["caption"] == CAPTION for w in seen), f"the watch did not see the new window: {seen}")
        again_code = again.close()
        t.equal(again_code, 0, "exit code")

    with t.case("a copy started after the first was killed starts normally"):
        killed = Updater.start(t)
        killed.program.kill()
        t.check(t.driver.gone(killed.hwnd, EXIT_LIMIT), "the killed copy's window stayed")
        after = Updater.start(t)
        t.check(after.program.running(), "the new copy ended")
        t.equal(after.close(), 0, "exit code")

    with t.case("ten copies started at once leave exactly one running"):
        programs = [t.wine.launch(t.paths.setup_exe) for _ in range(10)]
        window = t.driver.find(CAPTION, START_LIMIT * 3)
        ended = wait_for_exits(programs, 9, START_LIMIT * 3)
        running = [p for p in programs if p not in ended]
        t.screenshot("ten copies")
        t.equal(sorted(p.popen.returncode for p in ended), [1] * 9, "exit codes of the nine that lost")
        t.equal(len(running), 1, "copies still running")
        t.equal(t.driver.count(CAPTION), 1, "updater windows")
        t.driver.syscommand(window["hwnd"], "close")
        t.equal(running[0].wait(EXIT_LIMIT), 0, "exit code of the one that ran")


def wait_for_exits(programs, count, limit):
    """The programs that have ended once `count` of them have, or when the
    limit is reached; woken by each exit, not by polling."""
    done = threading.Condition()
    ended = []

    def waiter(program):
        program.popen.wait()
        with done:
            ended.append(program)
            done.notify()

    for program in programs:
        threading.Thread(target=waiter, args=(program,), daemon=True).start()
    with done:
        done.wait_for(lambda: len(ended) >= count, timeout=limit)
        return list(ended)


ARGUMENTS = [
    ("/S",),
    ("--help", "-x", "C:\\Games\\ヴェルトレーン\\"),
    ("アップデート", "", "a b"),
]


@scenario("command line")
def command_line(t):
    install_game(t.paths)
    record_game_dir(t.driver)
    plain = Updater.start(t)
    reference = plain.tree()
    reference_banner = plain.banner()
    plain_code = plain.close()
    for args in ARGUMENTS:
        with t.case(f"arguments {list(args)} change nothing"):
            updater = Updater.start(t, args=args)
            tree = updater.tree()
            for key in ("caption", "rect", "style", "exstyle"):
                t.equal(tree[key], reference[key], key)
            t.equal([(c["class"], c["caption"], rect_of(c), c["enabled"]) for c in tree["children"]],
                    [(c["class"], c["caption"], rect_of(c), c["enabled"]) for c in reference["children"]],
                    "controls")
            t.equal(updater.banner(), reference_banner, "banner")
            t.equal(updater.close(), plain_code, "exit code")
    t.screenshot("with arguments")


# ---------------------------------------------------------------------------
# The standard error display, with a damaged form description.

@scenario("damaged form description")
def damaged_form(t):
    made = variants(t)
    for damage in made.FORM_DAMAGE:
        with t.case(f"{damage}: shown with the standard error display, then exit code 0"):
            exe, token = made.form(damage)
            t.driver.watch_start()
            program = t.wine.launch(exe)
            display = MessageBox.wait(t.driver, "Setup")
            t.screenshot(damage)
            seen = t.driver.watch_stop()
            t.equal(display.window["class"], DIALOG_CLASS, "class of the display")
            t.equal(display.icon(), "IDI_HAND", "icon")
            t.equal(display.button_captions, ["OK"], "buttons")
            t.equal(len(display.texts), 1, f"texts of the display {display.texts}")
            text = display.text
            t.check(names(text, token), f"the message {text!r} does not name {token!r}")
            message = text[:-1] if text.endswith(".") else text
            t.equal(text, displayed_text(message), "the '.' rule")
            t.check(text.endswith(".") and not message.endswith("."),
                    f"{text!r}: a message ending in a Japanese character gets exactly one '.'")
            t.check(not any(w["caption"] == CAPTION for w in seen), "the updater window was shown")
            t.check(program.running(), "the program ended while its error was shown")
            display.press("OK")
            t.equal(program.wait(EXIT_LIMIT), 0, "exit code")

    with t.case("a second copy ends with 1 while the first shows an error display"):
        exe, _ = made.form("missing")
        program = t.wine.launch(exe)
        display = MessageBox.wait(t.driver, "Setup")
        t.equal(t.wine.launch(t.paths.setup_exe).wait(START_LIMIT), 1, "exit code of the second copy")
        t.check(program.running(), "the first copy ended")
        t.equal(t.driver.count("Setup", DIALOG_CLASS), 1, "error displays")
        display.press("OK")
        t.equal(program.wait(EXIT_LIMIT), 0, "exit code of the first copy")


TITLES = [
    # program file name -> title on its error display
    ("SETUP.EXE", "Setup"),
    ("UPDATE.EXE", "Update"),
    ("my.Game.exe", "my"),              # cut at the first ".", the first letter kept
    ("アップデート.exe", "アップデート"),  # double-byte characters are never split or lowered
    ("ＡＢＣ.EXE", "ＡＢＣ"),              # only single-byte letters are lowered
]


@scenario("application title")
def application_title(t):
    made = variants(t)
    for name, title in TITLES:
        with t.case(f"{name} is titled {title!r}"):
            exe, _ = made.form("missing", name)
            program = t.wine.launch(exe)
            display = MessageBox.wait(t.driver, title)
            t.screenshot(name.encode("utf-8").hex())
            t.equal(display.window["caption"], title, "caption of the error display")
            display.press("OK")
            t.equal(program.wait(EXIT_LIMIT), 0, "exit code")
