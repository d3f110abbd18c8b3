"""A game past 1 GB: the corrected build with 1.1 GB of incompressible bytes
behind its last section, stamped at -1 into a SETUP.EXE whose payload is
larger than 1 GiB. The 32-bit updater maps its whole image and copies the
token stream onto its heap, 2.1 GB between them: it needs the 4 GiB that a
large-address-aware program gets on a 64-bit system. Stamped from a copy of
the template without that flag, the same game runs the updater out of
address space, a genuine allocation failure, which must end in the standard
error display with the old game untouched.

The scenario makes its files on the fly, runs in the first locale of the run
only (a minute of disk traffic would buy nothing in the second), and removes
them afterwards; it is skipped, saying so, where the disk or the memory
cannot hold them.
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import time

from demo_game import GAME_EXE, GameBuilds, game_version, install_game, record_game_dir, windows_folder
from harness import scenario
from rig import RigError
from setup_program import START_BUTTON, MessageBox, Updater
from update_support import (COMPLETED, INFO, TITLE, check_error_display, check_info_dialog, describe,
                            folder_listing, snapshot)

GAME_BYTES = 1_100_000_000
# The game, one SETUP.EXE (the game packed to 1.03 times its size) and the
# updated Korrim.EXE, with room to spare.
DISK_NEEDED = 4 * GAME_BYTES
# The updater's image and its copy of the token stream, the page cache of
# the files it writes, and the rest of the session.
MEMORY_NEEDED = 4 * GAME_BYTES
# Unpacking and writing 1.1 GB through Wine, on a shared disk.
UPDATE_LIMIT = 600
LARGE_ADDRESS_AWARE = 0x0020
OUT_OF_MEMORY = "外部例外 EEFFACE."


def available_memory():
    """MemAvailable in bytes, or None where the system does not say."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def first_box(t, captions, limit):
    """(caption, MessageBox) of the first of the boxes that comes up within
    `limit` seconds: the run's end, completed or stopped."""
    deadline = time.monotonic() + limit
    while True:
        for caption in captions:
            try:
                return caption, MessageBox.wait(t.driver, caption, timeout=1)
            except RigError:
                pass
        t.check(time.monotonic() < deadline, f"no box came up within {limit} s of the click")


class LargeGame:
    """The scenario's files in build/wine-update/large-game/ and its game
    folder, C:\\Games\\Large."""

    def __init__(self, t):
        self.t = t
        self.root = os.path.join(t.paths.build, "wine-update", "large-game")
        self.folder = t.paths.drive_c("Games", "Large")
        self.game = os.path.join(self.root, GAME_EXE)
        self.template = os.path.join(t.paths.win32_bin, "SETUP-template.EXE")
        self.digest = None
        self.remove()
        os.makedirs(self.root)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def room(self):
        """None when the disk and the memory can hold the scenario; else why not."""
        free = shutil.disk_usage(self.root).free
        memory = available_memory()
        if free >= DISK_NEEDED and (memory is None or memory >= MEMORY_NEEDED):
            return None
        return (f"it needs {DISK_NEEDED >> 20} MiB of disk and {MEMORY_NEEDED >> 20} MiB of memory; "
                f"{free >> 20} MiB of disk and "
                f"{'an unknown amount' if memory is None else f'{memory >> 20} MiB'} of memory are free")

    def make_game(self):
        """The corrected build followed by incompressible bytes up to
        GAME_BYTES, once; keeps its SHA-256."""
        if self.digest is not None:
            return
        digest = hashlib.sha256()
        filler = random.Random(17)
        with open(self.game, "wb") as out:
            with open(GameBuilds(self.t.paths).corrected, "rb") as f:
                head = f.read()
            out.write(head)
            digest.update(head)
            left = GAME_BYTES - len(head)
            while left > 0:
                block = filler.randbytes(min(left, 1 << 24))
                out.write(block)
                digest.update(block)
                left -= len(block)
        self.digest = digest.hexdigest()

    def stamp(self, folder, large_address_aware=True):
        """SETUP.EXE stamped at -1 with the game into a folder of root, from
        the template or from a copy of it without the large-address-aware
        flag. (The program's name is the error display's caption.)"""
        self.make_game()
        template = self.template
        if not large_address_aware:
            template = os.path.join(self.root, "template-2GiB.EXE")
            with open(self.template, "rb") as f:
                image = bytearray(f.read())
            at = struct.unpack_from("<I", image, 0x3C)[0] + 22
            flags = struct.unpack_from("<H", image, at)[0]
            self.t.check(flags & LARGE_ADDRESS_AWARE, "the template is linked large-address-aware")
            struct.pack_into("<H", image, at, flags & ~LARGE_ADDRESS_AWARE)
            with open(template, "wb") as f:
                f.write(image)
        os.makedirs(os.path.join(self.root, folder))
        setup = os.path.join(self.root, folder, "SETUP.EXE")
        paypack = os.path.join(self.t.paths.build, "native", "bin", "paypack")
        result = subprocess.run([paypack, "stamp", "-1", "-q", template, self.game, "-o", setup],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=UPDATE_LIMIT)
        self.t.equal(result.returncode, 0, f"paypack stamp's exit code ({result.stderr.decode().strip()})")
        payload = os.path.getsize(setup) - os.path.getsize(template)
        self.t.check(payload > 1 << 30, f"the payload is larger than 1 GiB ({payload} bytes more than the template)")
        return setup

    def run(self, setup):
        """Runs setup on the installed demo game and clicks the button: the
        updater, the game folder's snapshot before, and (caption, box) of the
        box that ends the run."""
        install_game(self.t.paths, self.folder)
        record_game_dir(self.t.driver, windows_folder(self.t.paths, self.folder))
        before = snapshot(self.folder)
        updater = Updater.start(self.t, setup)
        updater.click(START_BUTTON)
        # The completion dialog, once 1.1 GB are decoded and written; the
        # error display, where the updater ran out of room.
        return updater, before, first_box(self.t, (INFO, TITLE), UPDATE_LIMIT)


@scenario("large game")
def large_game(t):
    if t.locale_tag != t.locale_tags[0]:
        t.note("large game: run in the first locale only")
        return
    large = LargeGame(t)
    why_not = large.room()
    if why_not:
        message = f"large game: skipped, {why_not}"
        print(message)
        t.note(message)
        large.remove()
        return
    try:
        with t.case("without large-address-awareness the copy fails: the error display, the old game kept"):
            setup = large.stamp("2GiB", large_address_aware=False)
            updater, before, (caption, box) = large.run(setup)
            try:
                t.equal((caption, box.texts), (TITLE, [OUT_OF_MEMORY]), "the box that ends the run")
                box = check_error_display(t, OUT_OF_MEMORY)
                t.screenshot("error display")
                box.dismiss()
                after = snapshot(large.folder)
                t.check(after == before, f"the game folder is unchanged: {describe(before)} -> {describe(after)}")
            finally:
                updater.program.kill()
            os.remove(setup)

        with t.case("a payload past 1 GiB updates the game"):
            setup = large.stamp("4GiB")
            os.remove(large.game)
            updater, _, (caption, box) = large.run(setup)
            try:
                t.equal((caption, box.texts), (INFO, [COMPLETED]), "the box that ends the run")
                box = check_info_dialog(t, COMPLETED, owner=updater.window)
                t.screenshot("completion dialog")
                box.dismiss()
                t.equal(updater.program.wait(60), 0, "exit code after the completion dialog")
            finally:
                updater.program.kill()
            t.equal(folder_listing(large.folder), [GAME_EXE], "files in the game folder")
            updated = os.path.join(large.folder, GAME_EXE)
            t.equal(os.path.getsize(updated), GAME_BYTES, "Korrim.EXE's size")
            t.check(file_digest(updated) == large.digest, "Korrim.EXE is the large game, byte for byte")
            t.equal(game_version(t.wine, updated), "1.1", "the game's version")
    finally:
        large.remove()
