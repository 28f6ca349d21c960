#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian package in dist/ the way a distribution would: lintian on
# the .changes (no errors, no warnings), the AppStream file it installs, and
# the manual pages it installs (groff warnings are failures).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package

debs=(dist/vellumdrop_*.deb)
changes=(dist/vellumdrop_*.changes)
if [[ ! -f "${debs[0]}" || ! -f "${changes[0]}" ]]; then
    echo "lint-package.sh: no dist/vellumdrop_*.deb and .changes; run scripts/package.sh first" >&2
    exit 1
fi
deb="${debs[-1]}"

echo "== debian/control's Build-Depends, as scripts/setup.sh installs them"
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/{/^#/d;s/^Build-Depends://;/^[A-Z]/d;p}' debian/control |
    tr ',' '\n' | sed 's/(.*)//;s/ //g' | grep -v '^$')
for p in $build_depends; do
    if [[ $p != debhelper-compat ]] && ! grep -qw -- "$p" scripts/setup.sh; then
        echo "lint-package.sh: debian/control needs $p, which scripts/setup.sh does not install" >&2
        exit 1
    fi
done
echo "$(echo $build_depends)"

echo "== lintian ${changes[-1]}"
lintian --fail-on error,warning --display-info "${changes[-1]}"
# The overridden tags, with the reasons debian/*.lintian-overrides gives; shown
# apart, since with --show-overrides lintian counts them towards --fail-on.
lintian --fail-on none --show-overrides "${changes[-1]}" | { grep '^[ON]:' || true; }

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"

echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml

echo "== groff -ww -z (manual pages)"
for page in "$contents"/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -ww -z -man -Tutf8 2>&1)
    if [[ -n "$warnings" ]]; then
        echo "$(basename "$page"): $warnings" >&2
        exit 1
    fi
    echo "$(basename "$page"): no warnings"
done
echo "lint-package.sh: $(basename "$deb") passes"
