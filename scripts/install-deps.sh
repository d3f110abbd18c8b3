#!/bin/sh
# Installs, from Debian packages only, whatever the build and the tests need
# and is not there yet. Safe to run again: it does nothing once all is present.
set -eu

PACKAGES="
build-essential cmake ninja-build make git python3
g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
libgtest-dev libgmock-dev googletest libbenchmark-dev
liblz4-dev liblzo2-dev libzstd-dev zstd xz-utils
clang libclang-rt-14-dev llvm
wine wine32:i386
xvfb xauth xdotool x11-utils imagemagick
fonts-ipafont-gothic fonts-wine locales
"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        "install ok installed") ;;
        *) missing="$missing $p" ;;
    esac
done

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo -E"; fi

if [ -n "$missing" ]; then
    echo "install-deps: installing:$missing"
    case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
        *" i386 "*) ;;
        *) $SUDO dpkg --add-architecture i386 ;;
    esac
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# Wine needs a real UTF-8 locale for code page 932 and for the Western one.
need_locales=""
for l in ja_JP.UTF-8 en_US.UTF-8; do
    if ! locale -a 2>/dev/null | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/')"; then
        need_locales="$need_locales $l"
    fi
done
if [ -n "$need_locales" ]; then
    echo "install-deps: generating locales:$need_locales"
    for l in $need_locales; do
        grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    done
    $SUDO locale-gen
fi
