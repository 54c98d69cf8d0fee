#!/usr/bin/env bash
# Checks which folders include which, from the #include lines of the C and C++
# files under src/, desktop/, browser/ and tools/ (HACKING.md, "The layers"):
#   - src/ is the show in four levels, and a folder includes only from the levels
#     below its own: 1 base; 2 anim, assets; 3 scenes, script; 4 shell;
#   - desktop/ and browser/ are the platforms: they include src/, never each
#     other; browser/ also compiles the desktop's module player (tools/framekit);
#   - tools/ are built on src/ and on each other, without a platform.
# Tests and benchmarks may include anything. Prints each include that breaks a
# rule, and each quoted include that names no file of ours, and exits 1; prints
# nothing and exits 0 when there is none.
# Usage: scripts/check-includes.sh [ROOT]   (default: this checkout)
set -u
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root" || exit 2

# The level of a folder of src/ in $level, empty for a folder not in the list.
set_level() {
    case $1 in
    base) level=1 ;;
    anim | assets) level=2 ;;
    scenes | script) level=3 ;;
    shell) level=4 ;;
    *) level= ;;
    esac
}

# The layer a file belongs to in $layer: src/NAME, desktop, browser, tools/NAME,
# or empty for the files that are not checked.
set_layer() {
    local rest
    case $1 in
    src/*/* | tools/*/*)
        rest=${1#*/}
        layer=${1%%/*}/${rest%%/*}
        ;;
    desktop/*) layer=desktop ;;
    browser/*) layer=browser ;;
    *) layer= ;;
    esac
}

# The file of ours that `#include NAME` in FILE reads, in $target, as the build's
# include paths find it: beside FILE, then under src/, the root and tools/.
resolve() {
    local file=$1 name=$2 dir
    for dir in "${file%/*}" src . tools; do
        if [ -f "$dir/$name" ]; then
            target=$dir/$name
            target=${target#./}
            return 0
        fi
    done
    return 1
}

# Whether a file in layer FROM may include a file in layer TO (a different one).
allowed() {
    local from=$1 to=$2 a
    case $from in
    src/*)
        [[ $to == src/* ]] || return 1
        set_level "${from#src/}"
        a=$level
        set_level "${to#src/}"
        [ -n "$a" ] && [ -n "$level" ] && [ "$level" -lt "$a" ]
        ;;
    desktop) [[ $to == src/* ]] ;;
    browser) [[ $to == src/* || $to == tools/framekit ]] ;;
    tools/*) [[ $to == src/* || $to == tools/* ]] ;;
    *) return 0 ;;
    esac
}

bad=0
while IFS= read -r -d '' file; do
    file=${file#./}
    set_layer "$file"
    from=$layer
    [ -n "$from" ] || continue
    set_level "${from#src/}"
    if [[ $from == src/* ]] && [ -z "$level" ]; then
        echo "$file: $from has no level: give it one in scripts/check-includes.sh and HACKING.md"
        bad=1
        continue
    fi
    while IFS= read -r line; do
        number=${line%%:*}
        text=${line#*:}
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
        quote=${BASH_REMATCH[1]}
        name=${BASH_REMATCH[2]}
        if ! resolve "$file" "$name"; then
            # A system header; a quoted name must be one of ours.
            if [ "$quote" = '"' ]; then
                echo "$file:$number: includes \"$name\", which is no file of ours"
                bad=1
            fi
            continue
        fi
        set_layer "$target"
        to=$layer
        [ -z "$to" ] || [ "$to" = "$from" ] && continue
        if ! allowed "$from" "$to"; then
            echo "$file:$number: $from includes $target ($to), which its layer may not include"
            bad=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find src desktop browser tools -type d \( -name 'build*' -o -name node_modules \) -prune -o \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0)
exit $bad
