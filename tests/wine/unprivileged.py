"""The Wine tests run as an unprivileged system user, TEST_USER (made by
scripts/install-deps.sh), with a prefix and a home of its own, so that Wine
meets the file, folder and registry permissions that a standard player
meets. Run as root, Wine may write everything, and the tests could not see
an updater that writes where it must not.

When the runner is started as root, this module does what needs root and
hands the run itself to TEST_USER:

- the user's folders (USER_FOLDERS): its prefix and home (build/wine-user/),
  the pictures, the variants of SETUP.EXE, the scenarios' own folders;
- a small RAM disk for the full-disk case, mounted with the user as owner;
- a game folder that belongs to root and that the user may read but not
  change, as Program Files is for a player;
- a game folder whose Korrim.EXE cannot be replaced by a rename (the file
  is bind-mounted on itself), for the case of a failed rename.

It tells the user's run where they are through the environment (FIXTURES)
and takes them down when the run is over. A checkout that the user cannot
reach (inside a folder only root may enter) is bound for the run to one
that it can (ReachableTree). Nothing of the user's run holds
root: its processes are started with the user's ids only.
"""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

TEST_USER = "updater-test"

# The fixtures, as environment variables of the user's run.
FULL_DRIVE = "RIG_FULL_DRIVE"          # mount point of the RAM disk
FOREIGN_FOLDER = "RIG_FOREIGN_FOLDER"  # game folder owned by root
FIXED_TARGET = "RIG_FIXED_TARGET"      # game folder with a Korrim.EXE that a rename cannot replace

FULL_DRIVE_BYTES = 3 * 1024 * 1024

# The folders under build/ that the scenarios write, which the test user
# gets (a scenario that writes a new one adds it here). build/ itself stays
# root's.
USER_FOLDERS = ("wine-user", "test-artifacts", "wine-variants", "wine-update", "wine-release", "wine-patch")


def fixture(name):
    """The fixture's path in the user's run, or None when the run was not
    started through run_as_test_user (by a user who is not root)."""
    return os.environ.get(name) or None


def user_state(paths):
    """The folder of the user's prefix and home."""
    return os.path.join(paths.build, "wine-user")


def _chown_tree(path, uid, gid):
    os.lchown(path, uid, gid)
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), uid, gid)


def _run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _mounted(path):
    return subprocess.run(["mountpoint", "-q", path]).returncode == 0


def _unmount(path):
    while os.path.lexists(path) and _mounted(path):
        subprocess.run(["umount", path], check=False)


class Fixtures:
    """What root prepares for the user's run, under build/wine-root/."""

    def __init__(self, paths, user):
        self.paths = paths
        self.user = user
        self.root = os.path.join(paths.build, "wine-root")
        self.full_drive = os.path.join(self.root, "full-drive")
        self.foreign = os.path.join(self.root, "Program Files", "Veltrane")
        self.fixed = os.path.join(self.root, "fixed-target")
        self.fixed_exe = os.path.join(self.fixed, "Korrim.EXE")

    def __enter__(self):
        uid, gid = self.user.pw_uid, self.user.pw_gid
        self.take_down()
        os.makedirs(self.root, mode=0o755, exist_ok=True)
        os.chmod(self.root, 0o755)
        installed = os.path.join(self.paths.win32_bin, "Korrim-1.0.EXE")

        os.makedirs(self.full_drive, exist_ok=True)
        _run("mount", "-t", "tmpfs", "-o", f"size={FULL_DRIVE_BYTES},mode=0755,uid={uid},gid={gid}",
             "tmpfs", self.full_drive)

        shutil.rmtree(os.path.dirname(self.foreign), ignore_errors=True)
        os.makedirs(self.foreign, mode=0o755)
        for folder in (os.path.dirname(self.foreign), self.foreign):
            os.chmod(folder, 0o755)
        shutil.copyfile(installed, os.path.join(self.foreign, "Korrim.EXE"))
        os.chmod(os.path.join(self.foreign, "Korrim.EXE"), 0o644)

        shutil.rmtree(self.fixed, ignore_errors=True)
        os.makedirs(self.fixed)
        shutil.copyfile(installed, self.fixed_exe)
        _chown_tree(self.fixed, uid, gid)
        _run("mount", "--bind", self.fixed_exe, self.fixed_exe)
        return self

    def environment(self):
        return {FULL_DRIVE: self.full_drive, FOREIGN_FOLDER: self.foreign, FIXED_TARGET: self.fixed}

    def take_down(self):
        for path in (self.full_drive, self.fixed_exe):
            _unmount(path)

    def __exit__(self, *exc):
        self.take_down()


def _as_user(user, *command):
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups", "--no-new-privs",
            *command]


def _user_may(user, test, path):
    """Whether `test -<test> path` holds for the user (reaching it included)."""
    return subprocess.run(_as_user(user, "test", "-" + test, path), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class ReachableTree:
    """The checkout where the test user can reach it. A checkout inside a
    folder that only root may enter (a `mktemp -d` folder, /root) is bound,
    with the fixtures' mounts below it, to a folder under BASE, which only
    root may write, for the length of the run."""

    BASE = "/run/updater-wine-tests"

    def __init__(self, paths, user):
        self.paths = paths
        self.user = user
        self.root = paths.root
        self.mount = None

    def _reachable(self, root):
        return _user_may(self.user, "r", os.path.join(root, "tests", "wine", "run_wine_tests.py"))

    def __enter__(self):
        if self._reachable(self.root):
            return self
        os.makedirs(self.BASE, mode=0o755, exist_ok=True)
        base = os.lstat(self.BASE)
        if not stat.S_ISDIR(base.st_mode) or base.st_uid != 0 or base.st_mode & 0o022:
            raise OSError(f"{self.BASE} is not a folder that only root may write")
        self.mount = tempfile.mkdtemp(prefix="tree-", dir=self.BASE)
        os.chmod(self.mount, 0o755)
        _run("mount", "--rbind", self.paths.root, self.mount)
        self.root = self.mount
        if not self._reachable(self.root):
            raise OSError(f"{TEST_USER} cannot read the checkout {self.paths.root}, not even bound to {self.mount}:"
                          " its own folders must be readable by others (clone with umask 022)")
        return self

    def translate(self, path):
        """`path` as the user's run reaches it."""
        if self.mount and (path == self.paths.root or path.startswith(self.paths.root + os.sep)):
            return self.mount + path[len(self.paths.root):]
        return path

    def __exit__(self, *exc):
        if self.mount:
            subprocess.run(["umount", "-R", self.mount], check=False)
            if not _mounted(self.mount):
                os.rmdir(self.mount)
            self.mount = None


def _interpreter(user):
    """This Python, or the system's where the user cannot run this one."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if _user_may(user, "x", candidate):
            return candidate
    return sys.executable


def run_as_test_user(paths, arguments):
    """Prepares the fixtures, runs the runner with `arguments` as TEST_USER in
    its own prefix, takes the fixtures down; the run's exit code."""
    try:
        user = pwd.getpwnam(TEST_USER)
    except KeyError:
        print(f"rig: no user {TEST_USER!r} to run the Wine tests as; scripts/install-deps.sh makes it",
              file=sys.stderr)
        return 1
    uid, gid = user.pw_uid, user.pw_gid
    state = user_state(paths)
    home = os.path.join(state, "home")
    # The user's own folders. Folders that a run as root left behind are
    # handed over; nothing else of the tree changes hands.
    for folder in [os.path.join(paths.build, name) for name in USER_FOLDERS] + [home]:
        os.makedirs(folder, exist_ok=True)
        _chown_tree(folder, uid, gid)
    environment = {k: v for k, v in os.environ.items() if k not in ("SUDO_USER", "SUDO_UID", "SUDO_GID", "MAIL")}
    environment.update({"USER": TEST_USER, "LOGNAME": TEST_USER})
    try:
        with Fixtures(paths, user) as fixtures, ReachableTree(paths, user) as tree:
            environment.update({k: tree.translate(v) for k, v in fixtures.environment().items()})
            environment["HOME"] = tree.translate(home)
            runner = tree.translate(os.path.abspath(sys.argv[0]))
            command = _as_user(user, _interpreter(user), runner,
                               *[tree.translate(os.path.abspath(a)) if os.path.isabs(a) else a for a in arguments])
            if "--prefix" not in arguments:
                command += ["--prefix", tree.translate(os.path.join(state, "prefix"))]
            return subprocess.run(command, env=environment, cwd=tree.root).returncode
    except (OSError, subprocess.CalledProcessError) as e:
        detail = e.stderr.decode(errors="replace").strip() if getattr(e, "stderr", None) else str(e)
        print(f"rig: cannot prepare the run as {TEST_USER}: {detail}", file=sys.stderr)
        return 1
