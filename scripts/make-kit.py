#!/usr/bin/python3
"""The release kit (`make kit`, after the kit-linux, kit-win32 and
paypack-win64 builds): build/kit/updater-kit-VERSION.tar.gz and .zip, each
with a .sha256 beside it, each holding the one folder updater-kit-VERSION/
with the template, both paypacks, the makers' guide, the man page, the
licence and SHA256SUMS over the other files. VERSION is the CMake project's.

The same sources give the same bytes wherever the checkout is, whoever
builds it, under any umask and at any time: members in name order, one fixed
time, owner 0, modes set here, gzip without a name or a time, zip entries
with a fixed date.

    scripts/make-kit.py [--out DIR]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every member's time: the start of the year the LICENSE names.
KIT_TIME = (2027, 1, 1, 0, 0, 0)
KIT_EPOCH = 1798761600  # 2027-01-01T00:00:00Z

PROGRAM, DOCUMENT, FOLDER = 0o755, 0o644, 0o755

# Name in the kit: (file in the tree, mode).
CONTENTS = {
    "SETUP-template.EXE": ("build/kit-win32/bin/SETUP-template.EXE", PROGRAM),
    "paypack": ("build/kit-linux/bin/paypack", PROGRAM),
    "paypack.exe": ("build/paypack-win64/bin/paypack.exe", PROGRAM),
    "release-kit.md": ("docs/release-kit.md", DOCUMENT),
    "paypack.1": ("docs/paypack.1", DOCUMENT),
    "LICENSE": ("LICENSE", DOCUMENT),
}
SUMS = "SHA256SUMS"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read(), re.MULTILINE)
    if not match:
        raise SystemExit("make-kit: CMakeLists.txt names no project VERSION")
    return match.group(1)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def stage(folder):
    """Copies the kit's files into folder, with their modes, and writes
    SHA256SUMS over them in `sha256sum -c` form."""
    os.mkdir(folder)
    os.chmod(folder, FOLDER)
    for name, (source, mode) in CONTENTS.items():
        path = os.path.join(ROOT, source)
        if not os.path.isfile(path):
            raise SystemExit(f"make-kit: {source} is missing (build it with `make kit`)")
        shutil.copyfile(path, os.path.join(folder, name))
        os.chmod(os.path.join(folder, name), mode)
    with open(os.path.join(folder, SUMS), "w", encoding="ascii", newline="\n") as f:
        for name in sorted(CONTENTS):
            f.write(f"{sha256(os.path.join(folder, name))}  {name}\n")
    os.chmod(os.path.join(folder, SUMS), DOCUMENT)


def write_tar_gz(parent, top, out):
    """GNU tar with everything that varies fixed, then gzip without the
    input's name and time (-n)."""
    with open(out, "wb") as f:
        tar = subprocess.Popen(
            ["tar", "--create", "--format=gnu", "--sort=name", f"--mtime=@{KIT_EPOCH}", "--owner=0", "--group=0",
             "--numeric-owner", "--mode=u=rwX,go=rX", "--directory", parent, top], stdout=subprocess.PIPE)
        gzip = subprocess.run(["gzip", "-n", "-9"], stdin=tar.stdout, stdout=f)
        tar.stdout.close()
        if tar.wait() != 0 or gzip.returncode != 0:
            raise SystemExit(f"make-kit: tar or gzip failed for {out}")


def write_zip(parent, top, out):
    """Entries in name order, the folder first, each with the kit's date and
    its Unix mode."""
    with zipfile.ZipFile(out, "w") as z:
        folder = zipfile.ZipInfo(top + "/", date_time=KIT_TIME)
        folder.create_system = 3
        folder.external_attr = (0o040000 | FOLDER) << 16 | 0x10
        z.writestr(folder, b"")
        for name in sorted(os.listdir(os.path.join(parent, top))):
            path = os.path.join(parent, top, name)
            entry = zipfile.ZipInfo(f"{top}/{name}", date_time=KIT_TIME)
            entry.create_system = 3
            entry.external_attr = (0o100000 | (os.stat(path).st_mode & 0o777)) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(entry, f.read(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "kit"))
    args = parser.parse_args()

    top = f"updater-kit-{project_version()}"
    os.makedirs(args.out, exist_ok=True)
    # Built beside the result and renamed into place, so that a failed run
    # leaves the last kit as it was.
    with tempfile.TemporaryDirectory(dir=args.out, prefix=".making-") as work:
        stage(os.path.join(work, top))
        archives = []
        for suffix, write in ((".tar.gz", write_tar_gz), (".zip", write_zip)):
            name = top + suffix
            write(work, top, os.path.join(work, name))
            with open(os.path.join(work, name + ".sha256"), "w", encoding="ascii", newline="\n") as f:
                f.write(f"{sha256(os.path.join(work, name))}  {name}\n")
            archives += [name, name + ".sha256"]
        for name in archives:
            os.chmod(os.path.join(work, name), DOCUMENT)
            os.replace(os.path.join(work, name), os.path.join(args.out, name))
        staged = os.path.join(args.out, top)
        shutil.rmtree(staged, ignore_errors=True)
        os.replace(os.path.join(work, top), staged)
    for name in archives[::2]:
        print(f"kit: {os.path.relpath(os.path.join(args.out, name), ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
