"""Which DLLs the real SETUP.EXE loads. It may run elevated from a Downloads
folder, where anyone's file can stand beside it: a DLL from its own folder
would run as administrator. Every DLL it imports must therefore be one that
Windows takes from System32 whatever lies beside the program (a KnownDLL),
and everything loaded later comes from System32 too.
"""

import re
import subprocess

from harness import scenario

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
