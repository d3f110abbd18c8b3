#!/usr/bin/python3
"""Runs a command and prints its peak resident memory in KiB (the kernel's
maximum resident set of the one child waited for), or exits with the
command's status when it fails.

    peak_rss.py COMMAND [ARG...]
"""

import resource
import subprocess
import sys


def main():
    result = subprocess.run(sys.argv[1:])
    if result.returncode != 0:
        sys.exit(result.returncode)
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)


if __name__ == "__main__":
    main()
