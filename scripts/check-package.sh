#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian package into a fresh Debian 12 root, as a user would
# (apt-get install ./vellumdrop_*.deb, Recommends included), then runs
# `vellumdrop --version` and a headless shrink of the installed samples there;
# then again with the recommended packages removed (a TIFF is then refused,
# naming the package to install).
# Takes minutes and downloads from the Debian archive, so it is not part of
# .ci/run. Usage: scripts/check-package.sh [PACKAGE.deb]  (default: dist/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --check-package

deb="${1:-}"
if [[ -z "$deb" ]]; then
    debs=(dist/vellumdrop_*.deb)
    if [[ ! -f "${debs[0]}" ]]; then
        echo "check-package.sh: no dist/vellumdrop_*.deb; run scripts/package.sh first" >&2
        exit 1
    fi
    deb="${debs[-1]}"
fi
deb="$(realpath "$deb")"
name="$(basename "$deb")"
echo "Checking $name in a fresh Debian 12 root"

# The Debian archive as this machine reaches it; mmdebstrap's default otherwise.
mirrors=()
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    mirrors=(/etc/apt/sources.list.d/debian.sources)
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# A TIFF, which the converter reads through libtiff6, one of the Recommends
# (so it is shrunk with them, and refused with exit status 4 without them):
# 8 by 8 grey pixels, uncompressed, written byte by byte.
entry() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $2)\\x00\\x01\\x00\\x00\\x00\\x$(printf %02x $3)\\x00\\x00\\x00"; }
{
    printf 'II*\x00\x08\x00\x00\x00\x08\x00'
    entry 256 3 8; entry 257 3 8; entry 258 3 8; entry 259 3 1
    entry 262 3 1; entry 273 4 110; entry 278 3 8; entry 279 4 64
    printf '\x00\x00\x00\x00'
    for i in $(seq 0 63); do printf "\\x$(printf %02x $((i * 4)))"; done
} > "$work/grey.tif"

# What is tried inside the root, with and without the Recommends. Without
# them only the samples in the formats linked into the converter are shrunk.
cat > "$work/try.sh" <<'TRY'
set -eu
tiff_status=$1
samples=/usr/share/vellumdrop/Samples
echo "== vellumdrop --version"; vellumdrop --version
echo "== vellumdrop-convert --version"; vellumdrop-convert --version
if [ "$tiff_status" -eq 0 ]; then
    set -- "$samples"
else
    set --
    for f in "$samples"/*; do
        case "$f" in *.jpg|*.png|*.gif|*.bmp|*.webp) set -- "$@" "$f" ;; esac
    done
fi
rm -rf /tmp/small && mkdir /tmp/small
echo "== vellumdrop --shrink --to 1/2 --output /tmp/small $*"
status=0; vellumdrop --shrink --to 1/2 --output /tmp/small "$@" || status=$?
echo "exit status $status"; ls -l /tmp/small
[ "$status" -eq 0 ]
if [ "$tiff_status" -eq 0 ]; then expected=$(ls "$samples" | wc -l); else expected=$#; fi
[ "$(ls /tmp/small | wc -l)" -eq "$expected" ] && echo "== all $expected were shrunk"
echo "== vellumdrop-convert -resize 50% 50% -o /tmp/small.tif /tmp/grey.tif"
status=0; vellumdrop-convert -resize 50% 50% -o /tmp/small.tif /tmp/grey.tif 2>/tmp/said || status=$?
cat /tmp/said
echo "exit status $status (expected $tiff_status)"
[ "$status" -eq "$tiff_status" ]
# Refused, it names the package that brings the library.
[ "$status" -eq 0 ] || grep -q "install the package libtiff6" /tmp/said
TRY
chmod 644 "$work"/*

# Everything happens in mmdebstrap's hooks, where /proc, /sys and /dev are
# mounted in the new root; the root itself is thrown away (/dev/null).
# mmdebstrap's root leaves out Recommends; a Debian system installs them, so
# the first install asks for them. Then they are removed again, to show that
# they are only recommended.
in_root='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive'
recommends=$(dpkg-deb -f "$deb" Recommends | tr -d ',')
mmdebstrap --variant=apt --quiet \
    --customize-hook="copy-in '$deb' '$work/grey.tif' '$work/try.sh' /tmp" \
    --customize-hook="echo '== apt-get install ./$name'; $in_root sh -c 'cd /tmp && apt-get install -y -o APT::Install-Recommends=true ./$name'" \
    --customize-hook="echo '== installed:'; $in_root dpkg-query -W -f='\${db:Status-Abbrev} \${Package} \${Version}\n' vellumdrop $recommends" \
    --customize-hook="$in_root sh /tmp/try.sh 0" \
    --customize-hook="echo '== without its Recommends: apt-get remove $recommends'; $in_root apt-get remove -y $recommends" \
    --customize-hook="$in_root sh /tmp/try.sh 4" \
    bookworm /dev/null "${mirrors[@]}"
echo "check-package.sh: $name installs and works in a fresh Debian 12 root"
