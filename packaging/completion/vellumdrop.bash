# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for vellumdrop                           -*- shell-script -*-
# Options and their values, folders for --output, and image files and folders
# for the files to shrink or to open in the window.

_vellumdrop()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --to)
            COMPREPLY=($(compgen -W '1/2 1/3 1/4' -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'jpg png webp keep' -- "$cur"))
            return
            ;;
        --output)
            _filedir -d
            return
            ;;
        --files-from)
            _filedir
            return
            ;;
        # A number or a size of the user's own; help and version end the line.
        --fit | --long-edge | --quality | --jobs | --shard | -h | --help | -V | --version)
            return
            ;;
    esac
    $split && return

    # After "--" every word is a file or folder, even one that starts with "-".
    local i name
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && break
    done
    if ((i == cword)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--shrink --to= --fit= --long-edge= --format=
            --quality= --strip --jobs= --output= --flat --update --keep-dates
            --files-from= --null --quiet --shard= --help --version --' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    # The extensions the window's Add File(s) dialog lists.
    _filedir '@(bmp|jpg|jpeg|gif|png|webp|heic|heif|avif|tif|tiff|jxl)'
    # Before "--" a name that starts with "-" would be taken as an option.
    if ((i == cword)); then
        local names=("${COMPREPLY[@]}")
        COMPREPLY=()
        for name in "${names[@]}"; do
            [[ $name == -* ]] || COMPREPLY+=("$name")
        done
    fi
} &&
    complete -F _vellumdrop vellumdrop

# ex: filetype=sh
