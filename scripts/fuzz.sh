#!/bin/sh
set -eu
echo "run: nothing to run yet"
