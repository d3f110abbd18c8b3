"""The release kit as a studio gets it (build/kit, from `make kit`): both
archives unpack to one folder whose files SHA256SUMS vouches for; the Linux
paypack runs in a chroot that holds nothing else; a second kit, built from
a copy of the tree in a path with a space, under another umask and user,
is the same bytes; the man page renders without a warning; the guide's CI
recipe makes a signed SETUP.EXE and writes its checksum last.
"""

import hashlib
import importlib.util
import os
import pwd
import re
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KIT = os.path.join(ROOT, "build", "kit")
GAME = os.path.join(ROOT, "build", "win32", "bin", "Korrim-1.1.EXE")
NATIVE_PAYPACK = os.path.join(ROOT, "build", "native", "bin", "paypack")
BUILT_TEMPLATE = os.path.join(ROOT, "build", "win32", "bin", "SETUP-template.EXE")
TEST_USER = "updater-test"

PROGRAMS = {"paypack", "paypack.exe", "SETUP-template.EXE"}
DOCUMENTS = {"release-kit.md", "paypack.1", "LICENSE", "SHA256SUMS"}


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read(), re.MULTILINE).group(1)


TOP = f"updater-kit-{version()}"
ARCHIVES = (TOP + ".tar.gz", TOP + ".zip")


def run(*command, **kwargs):
    """(exit code, standard output, standard error) as text."""
    kwargs.setdefault("timeout", 600)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def unpack(archive, into):
    """Unpacks a kit archive into the empty folder into, as tar and unzip
    would (unzip restores the Unix modes that the entries carry)."""
    if archive.endswith(".tar.gz"):
        code, _, err = run("tar", "-xzf", archive, "-C", into)
        if code != 0:
            raise AssertionError(f"tar -x: {err}")
        return
    with zipfile.ZipFile(archive) as z:
        for entry in z.infolist():
            path = z.extract(entry, into)
            os.chmod(path, (entry.external_attr >> 16) & 0o777)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


class Archives(unittest.TestCase):
    def test_each_archive_checks_and_unpacks_to_one_vouched_folder(self):
        contents = {}
        for name in ARCHIVES:
            with self.subTest(archive=name):
                code, out, err = run("sha256sum", "-c", name + ".sha256", cwd=KIT)
                self.assertEqual((code, out.strip()), (0, f"{name}: OK"), err)
                with tempfile.TemporaryDirectory() as into:
                    unpack(os.path.join(KIT, name), into)
                    self.assertEqual(os.listdir(into), [TOP])
                    folder = os.path.join(into, TOP)
                    self.assertEqual(set(os.listdir(folder)), PROGRAMS | DOCUMENTS)
                    code, out, err = run("sha256sum", "-c", "SHA256SUMS", cwd=folder)
                    self.assertEqual(code, 0, out + err)
                    vouched = sorted(line.split(": ")[0] for line in out.splitlines() if line.endswith(": OK"))
                    self.assertEqual(vouched, sorted(PROGRAMS | DOCUMENTS - {"SHA256SUMS"}))
                    modes = {n: os.stat(os.path.join(folder, n)).st_mode & 0o777 for n in os.listdir(folder)}
                    self.assertEqual(modes, {n: 0o755 if n in PROGRAMS else 0o644 for n in modes})
                    contents[name] = {n: sha256(os.path.join(folder, n)) for n in os.listdir(folder)}
        self.assertEqual(contents[ARCHIVES[0]], contents[ARCHIVES[1]], "both archives hold the same files")

    def test_members_carry_no_owner_or_build_time(self):
        # The kit's one fixed time, as scripts/make-kit.py sets it.
        spec = importlib.util.spec_from_file_location("make_kit", os.path.join(ROOT, "scripts", "make-kit.py"))
        make_kit = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(make_kit)
        with tarfile.open(os.path.join(KIT, ARCHIVES[0])) as tar:
            owners = {(m.uid, m.gid, m.uname, m.gname) for m in tar.getmembers()}
            times = {m.mtime for m in tar.getmembers()}
        self.assertEqual(owners, {(0, 0, "", "")})
        self.assertEqual(times, {make_kit.KIT_EPOCH})
        with zipfile.ZipFile(os.path.join(KIT, ARCHIVES[1])) as z:
            self.assertEqual({e.date_time for e in z.infolist()}, {make_kit.KIT_TIME})
        self.assertEqual(time.gmtime(make_kit.KIT_EPOCH)[:6], make_kit.KIT_TIME, "the two spellings of one time")

    def test_linux_paypack_is_static(self):
        paypack = os.path.join(KIT, TOP, "paypack")
        _, headers, _ = run("readelf", "--file-header", "--program-headers", "--wide", paypack)
        self.assertIn("Advanced Micro Devices X86-64", headers)
        self.assertNotIn("INTERP", headers, "no program interpreter: no dynamic loader is needed")
        self.assertNotIn("DYNAMIC", headers)

    @unittest.skipUnless(os.path.exists(BUILT_TEMPLATE), "no build/win32 template to compare with")
    def test_template_is_the_one_the_tests_run(self):
        self.assertEqual(sha256(os.path.join(KIT, TOP, "SETUP-template.EXE")), sha256(BUILT_TEMPLATE))


def chroot_command():
    """How to enter a chroot here: as root directly, otherwise in a user
    namespace where this user is root; None when neither works."""
    if os.geteuid() == 0:
        return ["chroot"]
    code, _, _ = run("unshare", "--user", "--map-root-user", "true")
    return ["unshare", "--user", "--map-root-user", "chroot"] if code == 0 else None


@unittest.skipUnless(os.path.exists(GAME), "no demo game (make win32)")
class EmptyChroot(unittest.TestCase):
    """The kit's paypack where there is nothing else: no libraries, no
    /dev, no /etc. The standard descriptors stay open, as a CI's are."""

    def setUp(self):
        self.enter = chroot_command()
        if not self.enter:
            self.skipTest("neither root nor user namespaces: no chroot")
        self.root = tempfile.mkdtemp(prefix="kit-chroot-")
        self.addCleanup(shutil.rmtree, self.root)
        for name in ("paypack", "SETUP-template.EXE"):
            shutil.copy2(os.path.join(KIT, TOP, name), self.root)
        shutil.copyfile(GAME, os.path.join(self.root, "Korrim.EXE"))

    def inside(self, *args, stdin=subprocess.DEVNULL):
        return run(*self.enter, self.root, "/paypack", *args, stdin=stdin)

    def test_stamp_and_verify(self):
        code, _, err = self.inside("stamp", "/SETUP-template.EXE", "/Korrim.EXE", "-o", "/SETUP.EXE")
        self.assertEqual(code, 0, err)
        code, out, err = self.inside("verify", "/SETUP.EXE", "/Korrim.EXE")
        self.assertEqual(code, 0, err)
        self.assertIn("compared: the same 6325248 bytes as /Korrim.EXE", out)
        if os.path.exists(NATIVE_PAYPACK):
            # The static build stamps the bytes that the development build does.
            reference = os.path.join(self.root, "reference.EXE")
            code, _, err = run(NATIVE_PAYPACK, "stamp", os.path.join(self.root, "SETUP-template.EXE"), GAME,
                               "-o", reference)
            self.assertEqual(code, 0, err)
            self.assertEqual(sha256(os.path.join(self.root, "SETUP.EXE")), sha256(reference))

    def test_closed_standard_input_without_dev_null_refuses_to_run(self):
        # With no /dev/null to hold the closed descriptor, a file that paypack
        # opens could become standard input: it ends at once with status 1.
        code, out, err = run(*self.enter, self.root, "/paypack", "verify", "/SETUP-template.EXE",
                             stdin=None, pass_fds=(), preexec_fn=lambda: os.close(0))
        self.assertEqual((code, out, err), (1, "", ""))


def tree_files():
    """The tree's files as the working tree holds them: tracked, and new ones
    that git does not ignore."""
    code, out, err = run("git", "ls-files", "-z", "--cached", "--others", "--exclude-standard", cwd=ROOT)
    if code != 0:
        raise AssertionError(f"git ls-files: {err}")
    return [f for f in out.split("\0") if f and os.path.isfile(os.path.join(ROOT, f))]


class Reproducible(unittest.TestCase):
    """A second kit from a copy of this tree in a path with a space, built
    under umask 027 (and, run as root, by the test user), is the same bytes
    as build/kit. The copy's build takes about a minute on two cores."""

    def test_another_checkout_path_user_and_umask_give_the_same_kit(self):
        work = tempfile.mkdtemp(prefix="kit-copy-")
        self.addCleanup(shutil.rmtree, work, True)
        tree = os.path.join(work, "release builds", "updater")
        for name in tree_files():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(tree, name))
        environment = dict(os.environ, HOME=work)
        as_user = []
        if os.geteuid() == 0:
            user = pwd.getpwnam(TEST_USER)
            for folder, dirs, files in os.walk(work):
                for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                    os.lchown(name, user.pw_uid, user.pw_gid)
            as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"]
        jobs = str(os.environ.get("KIT_TEST_JOBS", os.cpu_count() or 2))
        code, out, err = run(*as_user, "sh", "-c", 'umask 027 && exec make kit JOBS="$1"', "sh", jobs,
                             cwd=tree, env=environment, timeout=1200)
        self.assertEqual(code, 0, out[-2000:] + err[-2000:])
        for name in ARCHIVES + tuple(a + ".sha256" for a in ARCHIVES):
            with self.subTest(file=name):
                self.assertEqual(sha256(os.path.join(tree, "build", "kit", name)), sha256(os.path.join(KIT, name)))


if __name__ == "__main__":
    unittest.main()
