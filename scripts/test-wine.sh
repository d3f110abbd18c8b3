#!/bin/sh
# Runs the tests of the real SETUP.EXE under Wine (tests/wine/): under a
# Japanese and a Western locale, on a private virtual display, in the
# project-local prefix build/wineprefix (made on first use). Screenshots go to
# build/test-artifacts/. Arguments pass on: -k TEXT, --locale ja|en.
set -eu
cd "$(dirname "$0")/.."
exec python3 tests/wine/run_wine_tests.py "$@"
