#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building and testing Vellumdrop need.
# Does nothing when they are all present already.
set -euo pipefail

# debian/control's Build-Depends name the build's packages of this list
# (scripts/lint-package.sh checks that they are all here).
packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-image-formats-plugins
    libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev
    libheif-dev libtiff-dev libjxl-dev liblcms2-dev
    fonts-liberation
    xvfb xauth
    desktop-file-utils
    weston qt6-wayland
    parallel
    bash-completion
    clang-format
)
case "${1:-}" in
# libtiff-tools (tiffcp), libjxl-tools (djxl, cjxl), libavif-bin (avifenc), webp (dwebp, cwebp)
# and libjpeg-turbo-progs (djpeg) measure the codec libraries alone and write test files.
--bench) packages+=(imagemagick graphicsmagick libvips-tools python3-pil hyperfine time libtiff-tools libjxl-tools libavif-bin webp libjpeg-turbo-progs) ;;
--fuzz) packages+=(clang libclang-rt-14-dev) ;;
# Making and checking the Debian package (scripts/package.sh, .ci/run).
--package) packages+=(dpkg-dev debhelper file lintian appstream groff-base) ;;
# A fresh Debian root for scripts/check-package.sh.
--check-package) packages+=(mmdebstrap) ;;
# A one-machine Slurm for scripts/check-slurm.sh.
--slurm) packages+=(slurm-wlm munge) ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
