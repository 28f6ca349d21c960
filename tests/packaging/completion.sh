#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sources the bash completion of vellumdrop as bash-completion would and
# checks what it offers for a few command lines, in a small tree of files.
# Usage: completion.sh COMPLETION_FILE VELLUMDROP_PROGRAM
set -uo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")

source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1
# Only bash's own completion machinery may call compopt; the options it sets
# (no space after "--to=", names as file names) do not change the words offered.
compopt() { :; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree" || exit 1
mkdir photos 'day 2' && touch a.jpg B.PNG c.heic notes.txt -- -odd.webp photos/x.gif

# The words offered for LINE, the cursor at its end, sorted, one line.
offered() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    # bash splits at COMP_WORDBREAKS too, so "--to=1/" is "--to" "=" "1/".
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vellumdrop vellumdrop "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

failures=0
expect() {
    local line=$1 wanted=$2 got
    got=$(offered "$line")
    if [[ $got == "$wanted" ]]; then
        printf 'ok    %-32s -> %s\n' "'$line'" "$got"
    else
        printf 'FAIL  %-32s -> %s (expected %s)\n' "'$line'" "$got" "$wanted"
        failures=$((failures + 1))
    fi
}

expect 'vellumdrop --shrink --to ' '1/2 1/3 1/4'
expect 'vellumdrop --shrink --to=1/' '1/2 1/3 1/4'
expect 'vellumdrop --format ' 'jpg keep png webp'
expect 'vellumdrop --format=w' 'webp'
expect 'vellumdrop --output ' 'day 2 photos'
expect 'vellumdrop --output=p' 'photos'
expect 'vellumdrop --quality ' ''
expect 'vellumdrop --sh' '--shard= --shrink'
expect 'vellumdrop --keep' '--keep-dates'
expect 'vellumdrop --files-from ' '-odd.webp B.PNG a.jpg c.heic day 2 notes.txt photos'
expect 'vellumdrop --shrink ' 'B.PNG a.jpg c.heic day 2 photos'
expect 'vellumdrop --shrink photos/' 'photos/x.gif'
expect 'vellumdrop --shrink -- -' '-odd.webp'

# Every option the program's --help lists is offered.
all=" $(offered 'vellumdrop --') "
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    if [[ $all != *" $option "* && $all != *" $option= "* ]]; then
        echo "FAIL  --help lists $option, which the completion does not offer"
        failures=$((failures + 1))
    fi
done
echo "offered for 'vellumdrop --':$all"

if ((failures > 0)); then
    echo "completion.sh: $failures check(s) failed"
    exit 1
fi
echo "completion.sh: every check passed"
