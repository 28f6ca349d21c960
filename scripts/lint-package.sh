#!/usr/bin/env bash
# Checks the Debian package in dist/ the way a distribution would: lintian
# (no errors, no warnings), the AppStream file it installs, and the manual
# pages it installs (groff warnings are failures).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package

debs=(dist/vellumdrop_*.deb)
if [[ ! -f "${debs[0]}" ]]; then
    echo "lint-package.sh: no dist/vellumdrop_*.deb; run scripts/package.sh first" >&2
    exit 1
fi
deb="${debs[-1]}"

echo "== lintian $deb"
lintian --fail-on error,warning --display-info --show-overrides "$deb"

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
