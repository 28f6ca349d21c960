#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Gives every source file in git an SPDX licence line at its top, in the
# file's own comment form, after a "#!" or "#compdef" first line; a file that
# has one in its first lines is left as it is, so running it again changes
# nothing. With --check it changes nothing and fails, naming them, when some
# file lacks the line (CI runs it so from scripts/check-format.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
licence="SPDX-License-Identifier: GPL-3.0-or-later"

check=
if [[ "${1:-}" == --check ]]; then
    check=1
fi

# The line for FILE, in its comment form; nothing for a file that is not source.
header_for() {
    case "$1" in
    *.cpp | *.h | *.c) echo "// $licence" ;;
    *.S.in) echo "/* $licence */" ;;
    *.1) echo ".\\\" $licence" ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | .ci/run | debian/rules | packaging/completion/*)
        echo "# $licence" ;;
    esac
}

missing=()
while IFS= read -r -d '' file; do
    [[ -f "$file" && ! -L "$file" ]] || continue
    header=$(header_for "$file")
    [[ -n "$header" ]] || continue
    if head -n 5 "$file" | grep -q "SPDX-License-Identifier:"; then
        continue
    fi
    missing+=("$file")
    [[ -z "$check" ]] || continue
    first=$(head -n 1 "$file")
    if [[ "$first" == '#!'* || "$first" == '#compdef'* ]]; then
        { printf '%s\n%s\n' "$first" "$header"; tail -n +2 "$file"; } > "$file.spdx"
    else
        { printf '%s\n' "$header"; cat "$file"; } > "$file.spdx"
    fi
    chmod --reference="$file" "$file.spdx"
    mv "$file.spdx" "$file"
done < <(git ls-files -z)

if [[ -n "$check" ]]; then
    if ((${#missing[@]} > 0)); then
        echo "spdx-headers.sh: ${#missing[@]} files have no SPDX licence line (run bash scripts/spdx-headers.sh):" >&2
        printf '  %s\n' "${missing[@]}" >&2
        exit 1
    fi
    echo "spdx-headers.sh: every source file names its licence"
elif ((${#missing[@]} > 0)); then
    echo "spdx-headers.sh: added the SPDX licence line to ${#missing[@]} files"
else
    echo "spdx-headers.sh: every source file names its licence already"
fi
