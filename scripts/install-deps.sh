#!/bin/sh
# Installs, from Debian packages only, whatever the build and the tests need
# and is not there yet. Safe to run again: it does nothing once all is present.
#
#     scripts/install-deps.sh          everything (make run, make test)
#     scripts/install-deps.sh --kit    only what `make kit` needs: the cross
#                                      toolchains and the kit's own programs
set -eu

# One list, with the reason for each package: scripts/packages.txt. The
# kit's lines start with "[kit]".
LIST="$(dirname "$0")/packages.txt"
case "${1:-}" in
    --kit) KIT=1; PACKAGES=$(sed -n -e 's/^\[kit\]\([^|]*\)|.*/\1/p' "$LIST") ;;
    "") KIT=""; PACKAGES=$(sed -e '/^#/d' -e 's/^\[kit\]//' -e 's/|.*//' "$LIST") ;;
    *) echo "usage: $0 [--kit]" >&2; exit 2 ;;
esac

# One query for all of them, since `make native` runs this before every
# build. A package counts by its name and by name:architecture.
installed=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Package}:${Architecture}\n' $PACKAGES 2>/dev/null |
    awk '$1 == "ii" || $1 == "hi" { print $2; print $3 }' | tr '\n' ' ') "
missing=""
for p in $PACKAGES; do
    case "$installed" in
        *" $p "*) ;;
        *) missing="$missing $p" ;;
    esac
done

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo -E"; fi

if [ -n "$missing" ]; then
    echo "install-deps: installing:$missing"
    case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
        *" i386 "*) ;;
        *) [ -n "$KIT" ] || $SUDO dpkg --add-architecture i386 ;;
    esac
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# The rest is for the Wine tests, which the kit does not run.
[ -z "$KIT" ] || exit 0

# Wine needs a real UTF-8 locale for code page 932 and for the Western one
# (`locale -a` names them ja_JP.utf8 and en_US.utf8).
have_locales=" $(locale -a 2>/dev/null | tr '\n' ' ') "
need_locales=""
for l in ja_JP en_US; do
    case "$have_locales" in
        *" $l.utf8 "*) ;;
        *) need_locales="$need_locales $l.UTF-8" ;;
    esac
done
if [ -n "$need_locales" ]; then
    echo "install-deps: generating locales:$need_locales"
    for l in $need_locales; do
        grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    done
    $SUDO locale-gen
fi

# The Wine tests run SETUP.EXE as this unprivileged system user, so that file,
# folder and registry permissions apply as they do for a standard player
# (tests/wine/unprivileged.py). It owns nothing but the test folders.
TEST_USER=updater-test
if ! getent passwd "$TEST_USER" >/dev/null; then
    echo "install-deps: adding the system user $TEST_USER for the Wine tests"
    $SUDO useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$TEST_USER"
fi
