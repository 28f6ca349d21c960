#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a clean tree: the committed sources are
# exported into a new build-deb/ folder and built there from debian/ with
# `dpkg-buildpackage -us -uc -b` (Debian's hardening flags, dependencies from
# dpkg-shlibdeps). Leaves vellumdrop_VERSION_ARCH.deb, its -dbgsym package,
# the .buildinfo and the .changes in dist/.
#   ALLOW_DIRTY=1  package uncommitted changes to tracked files too (for trying things out)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package

if [[ -z "${ALLOW_DIRTY:-}" && -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]]; then
    echo "package.sh: the work tree has uncommitted changes; commit them (or set ALLOW_DIRTY=1)" >&2
    exit 1
fi

# What is built: the last commit, or with ALLOW_DIRTY a commit-like snapshot
# of the tracked files as they are (git stash create makes one without
# touching the work tree or the stash list; nothing to snapshot gives "").
tree=HEAD
if [[ -n "${ALLOW_DIRTY:-}" ]]; then
    tree=$(git stash create)
    tree=${tree:-HEAD}
fi

# dpkg-buildpackage writes its results beside the source folder, so the
# source goes one level down: build-deb/vellumdrop/.
build=build-deb
rm -rf "$build"
mkdir -p "$build/vellumdrop" dist
git archive --format=tar "$tree" | tar -x -C "$build/vellumdrop"

(cd "$build/vellumdrop" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)

rm -f dist/vellumdrop_* dist/vellumdrop-dbgsym_*
changes=("$build"/vellumdrop_*.changes)
# Everything the .changes lists, so that lintian can check it from dist/.
files=$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]\+ [^ ]\+ [^ ]\+ //p' "${changes[0]}")
for f in $files; do
    cp "$build/$f" dist/
done
cp "${changes[0]}" dist/
ls -1 dist/vellumdrop*
