"""The makers' release kit: updaters made from the template by `paypack
stamp` (the native tool, and paypack.exe run in the prefix), checked by
`paypack verify`, signed after stamping with a throwaway self-signed
certificate, and the `make win32 PAYLOAD_EXE=...` path. Every updater made
here is then run as a player runs it, and must update the demo game.
"""

import glob
import os
import shutil
import struct
import subprocess

from demo_game import GameBuilds
from harness import scenario
from rig import windows_path
from unprivileged import user_state
from setup_program import START_BUTTON
from update_support import check_completed, start_on_installed_game


class Kit:
    """The tools and the folder of the scenario (build/wine-release/)."""

    def __init__(self, t):
        self.t = t
        self.paypack = os.path.join(t.paths.build, "native", "bin", "paypack")
        self.paypack_exe = os.path.join(t.paths.build, "paypack-win64", "bin", "paypack.exe")
        self.template = os.path.join(t.paths.win32_bin, "SETUP-template.EXE")
        self.builds = GameBuilds(t.paths)
        self.root = os.path.join(t.paths.build, "wine-release", t.locale_tag)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def run(self, *command, **kwargs):
        """(exit code, standard output, standard error) of a program here."""
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **kwargs)
        return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")

    def run_in_prefix(self, *args):
        """paypack.exe run by Wine, its arguments Windows paths. A 64-bit
        program needs a 64-bit prefix: prefix-win64 beside the test user's
        own (build/wine-user/), made on first use (some seconds) and kept. A
        console program: no display. When Wine cannot start the program, its
        launcher says why on standard output and exits with 1, as paypack.exe
        does when it refuses a file: the checks of these runs quote both
        streams (said)."""
        prefix = os.path.join(user_state(self.t.paths), "prefix-win64")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update({k: v for k, v in self.t.wine.env.items() if k.startswith(("LANG", "LC_"))})
        env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            code, _, err = self.run("wine", "wineboot", "-i", env=env)
            self.t.equal(code, 0, f"making the 64-bit prefix ({err.strip()[-300:]})")
        return self.run("wine", self.paypack_exe, *args, env=env, cwd=self.root)

    @staticmethod
    def said(code, out, err):
        """A run's exit code and both its streams, for a check's message."""
        return f"exit code {code}, standard output {out.strip()[-300:]!r}, standard error {err.strip()[-300:]!r}"

    def stamp(self, out):
        code, _, err = self.run(self.paypack, "stamp", self.template, self.builds.corrected, "-o", out)
        self.t.equal(code, 0, f"paypack stamp's exit code ({err.strip()})")
        return out

    def verify(self, exe):
        code, out, err = self.run(self.paypack, "verify", exe, self.builds.corrected)
        self.t.equal(code, 0, f"paypack verify's exit code ({err.strip()})")
        return out


def kit_archive(paths):
    """build/kit's tar.gz, or None before `make kit`."""
    found = glob.glob(os.path.join(paths.build, "kit", "updater-kit-*.tar.gz"))
    return found[0] if len(found) == 1 else None


def updates_the_game(t, exe, name):
    """Runs `exe` on a demo installation as a player would, and checks the
    completed run as every update scenario does."""
    folder = t.paths.drive_c("Games", "Release", name)
    updater, game_dir = start_on_installed_game(t, folder, exe)
    try:
        updater.click(START_BUTTON)
        check_completed(t, updater, folder, game_dir, screenshot=f"{name} completion dialog")
    finally:
        updater.program.kill()


def check_resources_kept(t, kit, stamped):
    """What Windows's own resource and version functions read from the
    stamped updater: every resource of the template byte for byte, the
    payload that `paypack pack` makes of the game, and the template's
    version information."""
    listed = {(r["type"], r["name"], r["lang"]): r["size"] for r in t.driver.resources(kit.template)}
    payload = kit.path("Korrim.EXE.payload")
    code, _, err = kit.run(kit.paypack, "pack", kit.builds.corrected, payload)
    t.equal(code, 0, f"paypack pack's exit code ({err.strip()})")
    expected = dict(listed)
    expected[("#10", "EXE", 0)] = os.path.getsize(payload)
    t.equal({(r["type"], r["name"], r["lang"]): r["size"] for r in t.driver.resources(stamped)}, expected,
            "the stamped updater's resources (type, name, language: size)")
    for res_type, name, _ in expected:
        original, now = kit.path("resource.template"), kit.path("resource.stamped")
        if name == "EXE":
            shutil.copyfile(payload, original)
        else:
            t.driver.resource_get(kit.template, res_type, name, original)
        t.driver.resource_get(stamped, res_type, name, now)
        with open(original, "rb") as fa, open(now, "rb") as fb:
            t.check(fa.read() == fb.read(), f"resource {res_type} {name} is the same bytes")
    version = t.driver.version_info(stamped)
    t.equal(version["file_version"], "1.0.0.0", "the file version Windows reads")
    t.equal(version["strings"], {"CompanyName": "Ostrel", "FileDescription": "アップデーター", "FileVersion": "1.0.0",
                                 "InternalName": "SETUP", "OriginalFilename": "SETUP.EXE", "ProductName": "Veltrane",
                                 "ProductVersion": "1.0.0"}, "the version strings Windows reads")


def header_checksum(exe):
    """(stored, summed): the PE header checksum of a file as it holds it, and
    as the loader sums it (16-bit words with end-around carry, the field
    itself as zero, plus the file's length)."""
    with open(exe, "rb") as f:
        data = bytearray(f.read())
    field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    stored = struct.unpack_from("<I", data, field)[0]
    data[field:field + 4] = bytes(4)
    size = len(data)
    if size % 2:
        data.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return stored, ((total & 0xFFFF) + (total >> 16) + size) & 0xFFFFFFFF


def make_certificate(kit):
    """A throwaway self-signed code-signing certificate and its key."""
    key, cert = kit.path("signing.key"), kit.path("signing.crt")
    code, _, err = kit.run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=Release kit test/O=Ostrel",
                           "-addext", "extendedKeyUsage=codeSigning")
    kit.t.equal(code, 0, f"openssl's exit code ({err.strip()})")
    return key, cert


@scenario("release kit")
def release_kit(t):
    kit = Kit(t)
    stamped = kit.path("SETUP.EXE")

    with t.case("stamped natively"):
        kit.stamp(stamped)
        summary = kit.verify(stamped)
        t.check("template 1.0.0.0 (Veltrane, アップデーター)" in summary, f"verify names the template: {summary}")
        t.check("compared: the same 6325248 bytes as" in summary, f"verify compared the game: {summary}")
        # The header checksum, as stored by the linker in the template and by
        # stamp in the updater, and as summed here.
        for exe in (kit.template, stamped):
            stored, summed = header_checksum(exe)
            t.equal(stored, summed, f"{os.path.basename(exe)}'s header checksum")
        check_resources_kept(t, kit, stamped)
        updates_the_game(t, stamped, "stamped")

    with t.case("signed after stamping"):
        key, cert = make_certificate(kit)
        signed = kit.path("signed", "SETUP.EXE")
        os.makedirs(os.path.dirname(signed), exist_ok=True)
        code, _, err = kit.run("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "アップデーター",
                               "-h", "sha256", "-in", stamped, "-out", signed)
        t.equal(code, 0, f"osslsigncode sign's exit code ({err.strip()})")
        code, out, err = kit.run("osslsigncode", "verify", "-CAfile", cert, "-in", signed)
        t.equal(code, 0, f"osslsigncode verify's exit code ({out.strip()[-300:]} {err.strip()})")
        t.check("Signature verification: ok" in out, f"osslsigncode accepts the signature: {out[-300:]}")
        kit.verify(signed)
        # Stamping the signed file would break its signature: refused, nothing written.
        again = kit.path("signed", "again.EXE")
        code, _, err = kit.run(kit.paypack, "stamp", signed, kit.builds.corrected, "-o", again)
        t.equal(code, 1, "paypack stamp's exit code for a signed template")
        t.check("sign after stamping" in err, f"the refusal says to sign after stamping: {err}")
        t.check(not os.path.exists(again), "no output for a signed template")
        updates_the_game(t, signed, "signed")

    with t.case("paypack.exe in the prefix"):
        # Japanese folder names, in either locale: paypack.exe's code page is UTF-8.
        made = kit.path("windows", "更新版", "SETUP.EXE")
        game = kit.path("windows", "ゲーム", "Korrim.EXE")
        for folder in (made, game):
            os.makedirs(os.path.dirname(folder), exist_ok=True)
        shutil.copyfile(kit.builds.corrected, game)
        ran = kit.run_in_prefix("stamp", windows_path(kit.template), windows_path(game), "-o", windows_path(made))
        t.equal(ran[0], 0, f"paypack.exe stamp's exit code ({kit.said(*ran)})")
        with open(made, "rb") as a, open(stamped, "rb") as b:
            t.check(a.read() == b.read(), "paypack.exe stamps the same bytes as the native paypack")
        # Unpacking a regular file reads it through a mapped view.
        payload, unpacked = kit.path("windows", "ゲーム", "Korrim.pay"), kit.path("windows", "ゲーム", "Korrim.out")
        for command in (("pack", "-1", windows_path(game), "-o", windows_path(payload)),
                        ("unpack", windows_path(payload), "-o", windows_path(unpacked))):
            ran = kit.run_in_prefix(*command)
            t.equal(ran[0], 0, f"paypack.exe {command[0]}'s exit code ({kit.said(*ran)})")
        with open(game, "rb") as a, open(unpacked, "rb") as b:
            t.check(a.read() == b.read(), "paypack.exe unpacks a payload file to the game's bytes")
        ran = kit.run_in_prefix("verify", windows_path(made), windows_path(game))
        t.equal(ran[0], 0, f"paypack.exe verify's exit code ({kit.said(*ran)})")
        t.check(f"compared: the same 6325248 bytes as {windows_path(game)}" in ran[1],
                f"paypack.exe verify compared the game and names it: {kit.said(*ran)}")
        # Refused with 1 and one line on standard error, nothing on standard
        # output: Wine's own 1 for a program it could not start comes with
        # its reason there instead.
        ran = kit.run_in_prefix("verify", windows_path(kit.template))
        code, out, err = ran
        t.check(code == 1 and out == "", f"paypack.exe verify refuses the template by itself ({kit.said(*ran)})")
        t.check("carries no payload" in err, f"paypack.exe says the template carries no payload: {kit.said(*ran)}")
        updates_the_game(t, made, "paypack-exe")

    with t.case("the release kit's files"):
        # What a studio downloads (make kit): unpacked, stamped with the kit's
        # own static paypack and template, run by the player.
        archive = kit_archive(t.paths)
        t.check(archive is not None, "make kit has made build/kit/updater-kit-*.tar.gz")
        unpacked = kit.path("kit")
        os.makedirs(unpacked)
        code, _, err = kit.run("tar", "-xzf", archive, "-C", unpacked)
        t.equal(code, 0, f"tar's exit code ({err.strip()})")
        folder = os.path.join(unpacked, os.path.basename(archive)[:-len(".tar.gz")])
        made = kit.path("kit", "SETUP.EXE")
        code, _, err = kit.run(os.path.join(folder, "paypack"), "stamp", os.path.join(folder, "SETUP-template.EXE"),
                               kit.builds.corrected, "-o", made)
        t.equal(code, 0, f"the kit's paypack stamp's exit code ({err.strip()})")
        kit.verify(made)
        updates_the_game(t, made, "kit")

    with t.case("make win32 PAYLOAD_EXE"):
        # A path with a space, and a new game copied with the old one's date.
        folder = kit.path("my game")
        os.makedirs(folder)
        game = os.path.join(folder, "Korrim.EXE")
        # The maker's own build/release/ stays untouched: the script writes where it is told.
        environment = dict(os.environ, RELEASE_DIR=kit.path("release"))
        release = kit.path("release", "SETUP.EXE")
        script = os.path.join(t.paths.root, "scripts", "stamp-release.sh")
        for build in ("installed", "corrected"):
            shutil.copy2(getattr(kit.builds, build), game)
            os.utime(game, ns=(0, 0))
            code, out, err = kit.run(script, game, env=environment)
            t.equal(code, 0, f"stamp-release's exit code for the {build} build ({err.strip()})")
            code, _, err = kit.run(kit.paypack, "verify", release, game)
            t.equal(code, 0, f"the release updater carries the {build} build ({err.strip()})")
        code, out, _ = kit.run(script, game, env=environment)
        t.check(code == 0 and "up to date" in out, f"unchanged bytes are not stamped again: {out}")
        # An empty PAYLOAD_EXE is refused, and the last good updater stays.
        with open(release, "rb") as f:
            good = f.read()
        empty = os.path.join(folder, "Empty.EXE")
        open(empty, "wb").close()
        code, _, err = kit.run(script, empty, env=environment)
        t.check(code != 0 and "is empty" in err, f"stamp-release refuses an empty game: {code} {err}")
        with open(release, "rb") as f:
            t.check(f.read() == good, "the release updater is as it was")
        updates_the_game(t, release, "release")
