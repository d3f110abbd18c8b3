#!/bin/sh
# Runs the tests of the real SETUP.EXE under Wine. Filled in with the rig.
set -eu
echo "test-wine: no Wine tests yet"
