#!/bin/sh
# `make run` (after `make native win32`): the updater on a demo installation
# in the project-local Wine prefix build/wineprefix. On your $DISPLAY when
# there is one, headless otherwise; screenshots go to build/run/.
set -eu
cd "$(dirname "$0")/.."

# First the payload format on its own: pack a sample of 32-bit PE code, unpack
# it, check the bytes and compare the decoder with LZ4 (a few seconds).
./scripts/demo-payload.sh

# Then the update of the demo game (tests/wine/updater_demo.py: installs the demo
# game, records "GameDir", starts SETUP.EXE, clicks "アップデート開始" when
# headless, saves screenshots, prints the game's version before and after).
python3 tests/wine/updater_demo.py
