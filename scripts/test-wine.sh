#!/bin/sh
# Runs the tests of the real SETUP.EXE under Wine (tests/wine/): under a
# Japanese and a Western locale, on a private virtual display, in a
# project-local prefix (made on first use). Started as root, the run itself is
# the unprivileged test user's (tests/wine/unprivileged.py). Screenshots go to
# build/test-artifacts/. Arguments pass on: -k TEXT, --locale ja|en.
set -eu
cd "$(dirname "$0")/.."
exec python3 tests/wine/run_wine_tests.py "$@"
