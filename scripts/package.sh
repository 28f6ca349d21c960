#!/usr/bin/env bash
# Builds the Debian package from a clean tree: a new build folder, the
# committed sources, Debian's hardening flags, and CPack's DEB generator with
# dependencies from dpkg-shlibdeps. Leaves vellumdrop_VERSION_ARCH.deb in dist/.
#   ALLOW_DIRTY=1  package uncommitted changes too (for trying things out)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package

if [[ -z "${ALLOW_DIRTY:-}" && -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]]; then
    echo "package.sh: the work tree has uncommitted changes; commit them (or set ALLOW_DIRTY=1)" >&2
    exit 1
fi

build=build-deb
rm -rf "$build"
mkdir -p dist

# Debian's own compiler and linker flags (fortify, stack protector, relro,
# bindnow, PIE); -g is dropped because the package is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
strip_g() { sed -e 's/\(^\| \)-g\( \|$\)/ /g'; }
CFLAGS="$(dpkg-buildflags --get CFLAGS | strip_g) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS | strip_g) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
if commit_time=$(git log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH="$commit_time"
fi

# The codec libraries are linked as shared libraries here, so that Debian's
# security updates of libjpeg, libpng, giflib and libwebp reach the converter.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DVELLUMDROP_CONVERTER_STATIC_CODECS=OFF
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
rm -f dist/vellumdrop_*.deb
cp "$build"/vellumdrop_*.deb dist/
ls -1 dist/vellumdrop_*.deb
