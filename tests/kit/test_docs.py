"""What the kit's documents tell makers, run: the man page renders without a
warning and covers every command, option and exit status of the kit's
paypack; the guide's CI recipe and its Wine set-up run as they stand.
"""

import http.server
import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import threading
import unittest

from test_kit import GAME, KIT, ROOT, TEST_USER, TOP, run, sha256

MAN_PAGE = os.path.join(ROOT, "docs", "paypack.1")
GUIDE = os.path.join(ROOT, "docs", "release-kit.md")
KIT_PAYPACK = os.path.join(KIT, TOP, "paypack")
INSTALLED_GAME = os.path.join(ROOT, "build", "win32", "bin", "Korrim-1.0.EXE")


def guide_script(marker):
    """The ```sh block that follows <!-- marker --> in the guide."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    match = re.search(rf"<!-- {marker} -->\n```sh\n(.*?)\n```\n", text, re.DOTALL)
    if not match:
        raise AssertionError(f"the guide has no script marked {marker}")
    return match.group(1) + "\n"


def sections(text):
    """The rendered man page's sections by heading."""
    found, name = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace() and line.isupper():
            name = line.strip()
            found[name] = ""
        elif name:
            found[name] += line + "\n"
    return found


class ManPage(unittest.TestCase):
    def render(self, locale):
        return run("man", "--warnings", "-l", MAN_PAGE, env=dict(os.environ, LC_ALL=locale, MANWIDTH="80"))

    def test_renders_without_a_warning(self):
        for locale in ("C", "C.UTF-8"):
            with self.subTest(locale=locale):
                code, out, err = self.render(locale)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("paypack", out)

    def test_covers_every_command_option_and_exit_status_of_the_kits_paypack(self):
        code, usage, err = run(KIT_PAYPACK, "--help")
        self.assertEqual(code, 0, err)
        commands = set(re.findall(r"^(?:Usage:| ) +paypack ([a-z]+)\b", usage, re.MULTILINE))
        options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]+)", usage))
        self.assertTrue(commands >= {"pack", "unpack", "info", "stamp", "verify"}, usage)
        self.assertTrue(options >= {"--help", "--version", "--force"}, usage)
        _, text, _ = self.render("C")
        page = sections(text)
        for command in sorted(commands):
            with self.subTest(command=command):
                self.assertRegex(page["COMMANDS"], rf"(?m)^   {command}$", "a subsection of its own")
                self.assertRegex(page["EXAMPLES"], rf"paypack {command}\b", "an example")
        for option in sorted(options):
            with self.subTest(option=option):
                self.assertRegex(page["OPTIONS"], rf"(?m)^       .*{option}\b")
        for status in ("0", "1", "2"):
            self.assertRegex(page["EXIT STATUS"], rf"(?m)^       {status}\s")


def throwaway_pkcs12(folder, password):
    """A self-signed code-signing certificate and its key in a PKCS#12 file;
    (the file, the certificate)."""
    key, cert, p12 = (os.path.join(folder, n) for n in ("test.key", "test.crt", "test.p12"))
    code, _, err = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                       "-days", "2", "-subj", "/CN=CI recipe test/O=Ostrel", "-addext", "extendedKeyUsage=codeSigning")
    if code != 0:
        raise AssertionError(f"openssl req: {err}")
    code, _, err = run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                       "-passout", f"pass:{password}")
    if code != 0:
        raise AssertionError(f"openssl pkcs12: {err}")
    return p12, cert


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/serial
signer_cert = {folder}/tsa.crt
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class TimeStampingService:
    """An RFC 3161 time-stamping service on the loopback interface, answering
    with `openssl ts -reply` under a throwaway certificate of its own."""

    def __init__(self, folder):
        self.folder = folder
        self.cert = os.path.join(folder, "tsa.crt")
        code, _, err = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           os.path.join(folder, "tsa.key"), "-out", self.cert, "-days", "2", "-subj", "/CN=Test TSA",
                           "-addext", "extendedKeyUsage=critical,timeStamping")
        if code != 0:
            raise AssertionError(f"openssl req (TSA): {err}")
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("01\n")
        config = os.path.join(folder, "tsa.cnf")
        with open(config, "w") as f:
            f.write(TSA_CONFIG.format(folder=folder))
        self.requests = 0
        service = self

        class Answer(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = os.path.join(folder, "query.der")
                with open(query, "wb") as f:
                    f.write(self.rfile.read(int(self.headers["Content-Length"])))
                reply = os.path.join(folder, "reply.der")
                code, _, _ = run("openssl", "ts", "-reply", "-config", config, "-queryfile", query, "-out", reply)
                body = open(reply, "rb").read() if code == 0 else b""
                service.requests += 1
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(os.path.exists(GAME), "no demo game (make win32)")
class CiRecipe(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kit-ci-")
        self.addCleanup(shutil.rmtree, self.work)
        self.p12, self.cert = throwaway_pkcs12(self.work, "s3cret pass")
        os.mkdir(os.path.join(self.work, "tsa"))
        self.tsa = TimeStampingService(os.path.join(self.work, "tsa"))
        self.addCleanup(self.tsa.close)
        self.script = os.path.join(self.work, "release.sh")
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(guide_script("ci-recipe"))
        self.job = os.path.join(self.work, "job")
        os.mkdir(self.job)

    def recipe(self, kit_archive):
        env = dict(os.environ, KIT=kit_archive, GAME=GAME, SIGN_PKCS12=self.p12, SIGN_PASSWORD="s3cret pass",
                   TIMESTAMP_URL=self.tsa.url, SIGN_CAFILE=self.cert, TSA_CAFILE=self.tsa.cert)
        return run("sh", self.script, cwd=self.job, env=env)

    def test_makes_a_signed_setup_and_writes_its_checksum_after_signing(self):
        code, out, err = self.recipe(os.path.join(KIT, TOP + ".tar.gz"))
        self.assertEqual(code, 0, out + err)
        published = os.path.join(self.job, "release", "SETUP.EXE")
        with open(published + ".sha256", encoding="ascii") as f:
            line = f.read()
        self.assertEqual(line, f"{sha256(published)}  SETUP.EXE\n")
        self.assertTrue(out.endswith(line), "the job's log ends with the checksum")
        code, verified, _ = run("osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile", self.tsa.cert,
                                "-in", published)
        self.assertEqual(code, 0, verified)
        self.assertEqual(self.tsa.requests, 1, "one timestamp asked for")
        self.assertIn("Timestamp Server Signature verification: ok", verified)
        unsigned = os.path.join(self.work, "unsigned.EXE")
        code, _, err = run(KIT_PAYPACK, "stamp", os.path.join(KIT, TOP, "SETUP-template.EXE"), GAME, "-o", unsigned)
        self.assertEqual(code, 0, err)
        self.assertNotEqual(sha256(unsigned), sha256(published), "the checksum is of the signed file")
        with open(os.path.join(self.job, "release", "verify.json"), encoding="utf-8") as f:
            report = json.load(f)
        self.assertEqual((report["ok"], report["game_file_version"], report["compared_with"]), (True, "1.1", GAME))

    def test_a_kit_that_does_not_match_its_checksum_is_refused(self):
        downloads = os.path.join(self.work, "downloads")
        os.mkdir(downloads)
        archive = os.path.join(downloads, TOP + ".tar.gz")
        with open(os.path.join(KIT, TOP + ".tar.gz"), "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 1
        with open(archive, "wb") as f:
            f.write(data)
        shutil.copy(os.path.join(KIT, TOP + ".tar.gz.sha256"), downloads)
        code, out, err = self.recipe(archive)
        self.assertNotEqual(code, 0)
        self.assertIn("FAILED", out + err)
        self.assertFalse(os.path.exists(os.path.join(self.job, "release")))
        self.assertEqual(self.tsa.requests, 0, "nothing is signed")

    def test_refuses_to_sign_without_a_timestamp(self):
        env = dict(os.environ, KIT=os.path.join(KIT, TOP + ".tar.gz"), GAME=GAME, SIGN_PKCS12=self.p12,
                   SIGN_PASSWORD="s3cret pass", TIMESTAMP_URL="")
        code, out, err = run("sh", self.script, cwd=self.job, env=env)
        self.assertNotEqual(code, 0)
        self.assertIn("without a timestamp the signature dies with the certificate", err)
        self.assertFalse(os.path.exists(os.path.join(self.job, "release")))


@unittest.skipUnless(shutil.which("wine") and os.path.exists(INSTALLED_GAME), "no Wine or no demo game")
class WineRecipe(unittest.TestCase):
    """The guide's set-up of a prefix for testing a release, run in a new
    prefix (as the test user when run as root); then Wine's own registry
    tool reads back what a release test depends on."""

    def test_prefix_holds_the_game_its_registry_value_and_the_fonts(self):
        home = tempfile.mkdtemp(prefix="kit-wine-")
        self.addCleanup(shutil.rmtree, home, True)
        shutil.copyfile(INSTALLED_GAME, os.path.join(home, "Korrim-old.EXE"))
        as_user = []
        if os.geteuid() == 0:
            user = pwd.getpwnam(TEST_USER)
            os.chown(home, user.pw_uid, user.pw_gid)
            os.chown(os.path.join(home, "Korrim-old.EXE"), user.pw_uid, user.pw_gid)
            as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WINEPREFIX", "WINEARCH")}
        env.update(HOME=home, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        code, out, err = run(*as_user, "sh", "-e", "-c", guide_script("wine-recipe") + "wineserver -w\n",
                             cwd=home, env=env, timeout=900)
        self.assertEqual(code, 0, out[-2000:] + err[-2000:])
        # The prefix's own record of the user's registry: names beyond ASCII
        # as \x and their UTF-16 code in hex.
        with open(os.path.join(home, "veltrane-test", "user.reg"), encoding="utf-8") as f:
            user_reg = f.read()
        self.assertIn('[Software\\\\Ostrel\\\\Veltrane]', user_reg)
        self.assertIn('"GameDir"="C:\\\\Games\\\\Veltrane\\\\"\n', user_reg)
        for face, font in (("ＭＳ Ｐゴシック", "IPAPGothic"), ("ＭＳ ゴシック", "IPAGothic"), ("MS UI Gothic", "IPAPGothic")):
            written = "".join(c if ord(c) < 128 else f"\\x{ord(c):x}" for c in face)
            self.assertIn(f'"{written}"="{font}"', user_reg)
        installed = os.path.join(home, "veltrane-test", "drive_c", "Games", "Veltrane", "Korrim.EXE")
        self.assertEqual(sha256(installed), sha256(INSTALLED_GAME))
        self.assertTrue(os.path.exists(os.path.join(home, "veltrane-test", "drive_c", "windows", "Fonts",
                                                    "marlett.ttf")))


if __name__ == "__main__":
    unittest.main()
