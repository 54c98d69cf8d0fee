#!/usr/bin/env bash
# Builds the browser's music player: the installed libmikmod, compiled from its
# Debian source to WebAssembly, with the module player the desktop tools use on
# top, installed with its loader as SITE_DIR/music/music.wasm (browser/music/
# player.js loads it).
#   scripts/build-music-wasm.sh NATIVE_BUILD_DIR SITE_DIR
#   scripts/build-music-wasm.sh --fetch NATIVE_BUILD_DIR
#       only fetches and checks the source; prints the folder that holds it.
# The version is the installed libmikmod-dev's. Its source is fetched with apt's
# source download, with an apt state of its own, and each file is checked against
# Debian's signed source index; the library is built once into
# NATIVE_BUILD_DIR/web-work/libmikmod-VERSION/ (source.txt there says how), and
# later runs only relink the player.
# Settings, for tests and unusual set-ups:
#   ZORVIK_LIBMIKMOD_VERSION  the Debian version to fetch in place of the installed one
#   ZORVIK_SOURCE_LIST        apt source lines (deb-src URI SUITE COMPONENT) to fetch
#                             from, in place of the Debian archives apt is set up with
set -u
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fetch_only=0
if [ "${1-}" = --fetch ] && [ $# -eq 2 ]; then
    fetch_only=1
    native=$2
elif [ $# -eq 2 ] && [ "${1-}" != --fetch ]; then
    native=$1
    out=$2
else
    echo "Usage: $0 NATIVE_BUILD_DIR SITE_DIR | $0 --fetch NATIVE_BUILD_DIR" >&2
    exit 2
fi

version=${ZORVIK_LIBMIKMOD_VERSION:-}
whose="the version set in ZORVIK_LIBMIKMOD_VERSION"
if [ -z "$version" ]; then
    whose="the installed libmikmod-dev's"
    if ! dpkg-query -W -f='${Status}' libmikmod-dev 2>/dev/null | grep -q "install ok installed"; then
        echo "libmikmod-dev is not installed: the browser's music player is built from its source." \
            "./web installs it (scripts/packages-web.txt)." >&2
        exit 1
    fi
    version=$(dpkg-query -W -f='${source:Version}' libmikmod-dev)
fi
# apt is given absolute paths.
mkdir -p "$native" && native=$(cd "$native" && pwd) || exit 1
work="$native/web-work"
lib="$work/libmikmod-$version"
src="$work/libmikmod-$version-source"
apt_dir="$work/libmikmod-apt"
build_log="$work/libmikmod-$version-build.log"
patch_file="$ROOT/browser/music/libmikmod-wasm-mixing.patch"
# What a failed run leaves half made goes; the next run starts clean.
trap 'rm -rf "$src.tmp" "$lib.tmp"' EXIT

# Debian's emscripten under this Node: its modules are in /usr/share/nodejs, and
# Node's own fetch breaks the compiler's tools.
em() {
    NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch "$@"
}

# The source counterparts of the Debian archives apt is set up with for this
# release (its own suite, -updates and -security), one line each, whatever the
# mirror; other archives (vendors' packages, Node builds) carry no libmikmod.
source_lines() {
    if [ -n "${ZORVIK_SOURCE_LIST:-}" ]; then
        printf '%s\n' "$ZORVIK_SOURCE_LIST"
        return
    fi
    local release f
    release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    [ -n "$release" ] || return 0
    local suites="^$release(-updates|-security)?\$"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v re="$suites" '$1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
            if ($(i + 1) ~ re) { $1 = "deb-src"; print }
        }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas: each URI with each matching suite.
        awk -v re="$suites" '
            function flush(   nu, ns, i, j, u, s, opt) {
                if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
                    nu = split(uris, u, " "); ns = split(suites, s, " ")
                    opt = (signed ~ /^\//) ? "[signed-by=" signed "] " : ""
                    for (i = 1; i <= nu; i++)
                        for (j = 1; j <= ns; j++)
                            if (s[j] ~ re) print "deb-src " opt u[i] " " s[j] " " comps
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            { key = tolower($1); sub(/^[^:]*:[[:space:]]*/, "") }
            key == "types:" { types = $0 } key == "uris:" { uris = $0 }
            key == "suites:" { suites = $0 } key == "components:" { comps = $0 }
            key == "signed-by:" { signed = $0 } key == "enabled:" { enabled = $0 }
            END { flush() }' "$f"
    done
}

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
)
# apt drops root for downloads to a user that cannot write in the build tree.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

# Downloads the source of libmikmod $version into the new folder $1: the files
# Debian's signed source index names for it, each checked against the index's
# SHA-256. Writes there index.sha256 (the files had, with their checksums) and
# source.txt (which way it went).
fetch_source() {
    local dl=$1 lines
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
        "$apt_dir/state" || return 1
    lines=$(source_lines | sort -u)
    if [ -z "$lines" ]; then
        echo "apt is set up with no Debian archive for this release ($(sed -n 's/^PRETTY_NAME=//p' /etc/os-release))" \
            "in /etc/apt/sources.list or /etc/apt/sources.list.d/, so libmikmod's source cannot be fetched." \
            "Add Debian's archive there, or name one in ZORVIK_SOURCE_LIST (deb-src URI SUITE main)." >&2
        return 1
    fi
    printf '%s\n' "$lines" >"$apt_dir/sources.list" || return 1
    local archives
    archives=$(awk '{ for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i " " $(i + 1); break } }' \
        "$apt_dir/sources.list" | paste -sd, - | sed 's/,/, /g')
    echo "Fetching the source of libmikmod $version ($whose) from $archives" >&2
    if ! apt-get -q "${apt_opts[@]}" -o APT::Update::Error-Mode=any update >"$dl/update.log" 2>&1; then
        grep -E '^(E|W):' "$dl/update.log" | sort -u >&2
        echo "Cannot read Debian's source index from $archives (apt's report above: no network, or the" \
            "mirror cannot be reached):" \
            "the browser's music player is built from the source of libmikmod $version ($whose)," \
            "fetched once into $work and kept there. Connect to the network and run again." >&2
        return 1
    fi
    # The files the signed index names for this version, with their SHA-256.
    if ! apt-get "${apt_opts[@]}" source --print-uris "libmikmod=$version" >"$dl/uris" 2>"$dl/uris.log"; then
        if ! grep -qE "Can not find version|Unable to find a source package" "$dl/uris.log"; then
            cat "$dl/uris.log" >&2
            echo "apt could not tell which files make libmikmod $version's source (its report above)." >&2
            return 1
        fi
        local listed
        listed=$(apt-cache "${apt_opts[@]}" showsrc libmikmod 2>/dev/null | sed -n 's/^Version: //p' |
            sort -uV | paste -sd' ' -)
        echo "Debian's source index ($archives) does not list libmikmod $version, $whose" \
            "(it lists: ${listed:-no libmikmod at all}). The archive has moved on or has not caught up:" \
            "bring libmikmod-dev in line with it (apt-get update, then apt-get install libmikmod-dev) and run" \
            "again, or name a mirror that still has $version in ZORVIK_SOURCE_LIST (deb-src URI SUITE main)." >&2
        return 1
    fi
    sed -n "s/^'\([^']*\)' \([^ ]*\) [0-9]* SHA256:\([0-9a-f]\{64\}\)\$/\3  \2  \1/p" "$dl/uris" >"$dl/listed"
    local orig
    orig=$(awk '$2 ~ /\.orig\.tar\./ { print $2 }' "$dl/listed")
    if [ ! -s "$dl/listed" ] || [ -z "$orig" ] || ! grep -q '\.dsc  ' "$dl/listed"; then
        echo "Debian's source index names no .dsc, upstream tarball and SHA-256 for libmikmod $version:" >&2
        cat "$dl/uris" >&2
        return 1
    fi
    # apt's source download checks each file against the index as it arrives, and
    # keeps the ones it got when another fails.
    (cd "$dl" && apt-get -q "${apt_opts[@]}" source --download-only "libmikmod=$version" >"$dl/download.log" 2>&1)
    local sum name uri missing=() had=()
    while read -r sum name uri; do
        if [ -f "$dl/$name" ] && [ "$(sha256sum <"$dl/$name" | cut -d' ' -f1)" = "$sum" ]; then
            printf '%s  %s\n' "$sum" "$name" >>"$dl/index.sha256"
            had+=("$name")
        else
            rm -f "$dl/$name"
            missing+=("$name ($uri)")
        fi
    done <"$dl/listed"
    if [ ! -f "$dl/$orig" ]; then
        grep -E '^(Err|E|W)[:0-9]|^  ' "$dl/download.log" >&2
        echo "Cannot download libmikmod's upstream source $orig, which Debian's index lists for $version," \
            "from $archives. Without it the browser's music player cannot be built: check the network and" \
            "run again." >&2
        return 1
    fi
    local debian
    debian=$(awk '$2 ~ /\.debian\.tar\./ { print $2 }' "$dl/listed")
    {
        if [ ${#missing[@]} -eq 0 ]; then
            echo "libmikmod $version: Debian's source package (${had[*]}), each file checked against the"
            echo "SHA-256 in Debian's signed source index; dpkg-source unpacks it and applies Debian's patches."
        else
            echo "libmikmod $version: Debian's source package could not be had whole. Not served, though"
            echo "Debian's signed source index lists them: ${missing[*]}."
            echo "Built from the upstream tarball $orig, checked against the index's SHA-256,"
            if [ -n "$debian" ] && [ -f "$dl/$debian" ]; then
                echo "with Debian's patches from $debian, checked the same way."
            else
                echo "without Debian's patches."
            fi
        fi
    } >"$dl/source.txt"
    rm -f "$dl/uris" "$dl/uris.log" "$dl/listed"
}

# The cached source is whole: every file it had matches the checksum it was
# fetched with. Says what is wrong otherwise.
source_is_whole() {
    local bad
    [ -d "$src" ] || return 1
    if [ ! -s "$src/index.sha256" ] || [ ! -s "$src/source.txt" ]; then
        echo "The cached libmikmod $version source in $src lacks its record of checksums; fetching it again." >&2
        return 1
    fi
    if ! bad=$(cd "$src" && sha256sum --quiet -c index.sha256 2>&1); then
        echo "The cached libmikmod $version source in $src is damaged:" >&2
        printf '%s\n' "$bad" | sed 's/^/  /' >&2
        echo "Fetching it again." >&2
        return 1
    fi
}

# Makes sure $src holds the whole, checked source.
ensure_source() {
    source_is_whole && return 0
    rm -rf "$src" "$src.tmp" && mkdir -p "$src.tmp" || return 1
    fetch_source "$src.tmp" || return 1
    rm -f "$src.tmp"/*.log && mv "$src.tmp" "$src"
}

# Unpacks $src into the new folder $1 with Debian's patches applied, if they
# were had.
unpack_source() {
    local to=$1 dsc debian
    dsc=$(sed -n 's/^[0-9a-f]*  \(.*\.dsc\)$/\1/p' "$src/index.sha256")
    debian=$(sed -n 's/^[0-9a-f]*  \(.*\.debian\.tar\..*\)$/\1/p' "$src/index.sha256")
    if [ -n "$dsc" ] && [ -n "$debian" ]; then
        # dpkg-source checks the files against the .dsc and applies Debian's patches.
        # Its word on the .dsc's signature (unknown without Debian's developer keys)
        # is shown only if it fails: the files were checked against the signed index.
        dpkg-source -q -x "$src/$dsc" "$to" >"$build_log" 2>&1 || {
            cat "$build_log" >&2
            return 1
        }
        return 0
    fi
    local orig patch opt
    orig=$(sed -n 's/^[0-9a-f]*  \(.*\.orig\.tar\..*\)$/\1/p' "$src/index.sha256")
    mkdir -p "$to" && tar -xf "$src/$orig" -C "$to" --strip-components=1 || return 1
    [ -n "$debian" ] || return 0
    tar -xf "$src/$debian" -C "$to" || return 1
    [ -f "$to/debian/patches/series" ] || return 0
    # Debian's patches in the order of their series, as dpkg-source applies them.
    while read -r patch opt; do
        case $patch in '' | '#'*) continue ;; esac
        patch -s -N -d "$to" "${opt:--p1}" <"$to/debian/patches/$patch" >&2 || return 1
    done <"$to/debian/patches/series"
}

# Unpacks, patches and builds the library into $lib.
build_library() {
    local tmp="$lib.tmp"
    ensure_source || return 1
    echo "Source: $(paste -sd' ' "$src/source.txt")" >&2
    rm -rf "$tmp" && mkdir -p "$tmp" || return 1
    unpack_source "$tmp/src" || return 1
    patch -s -d "$tmp/src" -p1 <"$patch_file" >&2 || return 1
    echo "Compiling libmikmod $version for the browser" >&2
    # A third-party library: its own flags and warnings (kept in the log), no
    # drivers, threads or plug-ins, and the portable mixing code.
    if ! (cd "$tmp/src" && em emconfigure ./configure CFLAGS=-O2 --disable-shared --enable-static \
        --disable-alldrv --disable-threads --disable-dl --disable-doc --disable-simd &&
        em emmake make -j2) >"$build_log" 2>&1; then
        tail -n 30 "$build_log" >&2
        echo "(the whole log: $build_log)" >&2
        return 1
    fi
    mkdir -p "$tmp/include" "$tmp/lib" &&
        cp "$tmp/src/include/mikmod.h" "$tmp/include/" &&
        cp "$tmp/src/.libs/libmikmod.a" "$tmp/lib/" &&
        cp "$src/source.txt" "$tmp/source.txt" || return 1
    # dpkg-source leaves copies of the archives beside what it unpacked.
    rm -rf "$tmp/src" "$tmp"/libmikmod_* "$lib" && mv "$tmp" "$lib"
}

mkdir -p "$work" || exit 1
# Other versions' source and library (a release upgrade, the layout before
# versions were named) are of no further use.
for stale in "$work"/libmikmod-source "$work"/libmikmod-*; do
    case $stale in "$lib" | "$src" | "$apt_dir" | "$build_log") continue ;; esac
    [ -e "$stale" ] && rm -rf "$stale"
done

if [ $fetch_only -eq 1 ]; then
    ensure_source || {
        echo "Fetching libmikmod's source failed" >&2
        exit 1
    }
    cat "$src/source.txt" >&2
    echo "$src"
    exit 0
fi

mkdir -p "$out/music" || exit 1
if [ ! -f "$lib/lib/libmikmod.a" ] || [ "$patch_file" -nt "$lib/lib/libmikmod.a" ]; then
    build_library || {
        echo "Building libmikmod $version for the browser failed" >&2
        exit 1
    }
fi

# The player: the desktop tools' module player and its browser interface, as a
# WebAssembly file of its own that needs no glue code (player.js supplies its two
# imports). A small stack and first memory keep copies of its state small.
inputs=(
    "$ROOT/browser/music/player.cpp" "$ROOT/tools/framekit/modplayer.cpp" "$ROOT/tools/framekit/modplayer.h"
    "$ROOT/src/base/audiospec.h" "$lib/lib/libmikmod.a" "${BASH_SOURCE[0]}"
)
up_to_date() {
    local input
    [ -f "$1" ] || return 1
    for input in "${inputs[@]}"; do
        [ "$input" -nt "$1" ] && return 1
    done
    return 0
}
exports=_music_input,_music_load,_music_next,_music_samples,_music_buffer,_music_rate,_music_buffer_frames,_music_heap_top
if ! up_to_date "$out/music/music.wasm"; then
    echo "Compiling the music player" >&2
    em em++ -std=c++17 -O2 -Wall -Wextra -fno-exceptions -fno-rtti -I"$ROOT/tools" -I"$ROOT/src" \
        -I/usr/include/SDL -isystem "$lib/include" "$ROOT/browser/music/player.cpp" \
        "$ROOT/tools/framekit/modplayer.cpp" "$lib/lib/libmikmod.a" -o "$work/music.wasm" \
        -sSTANDALONE_WASM --no-entry -sEXPORTED_FUNCTIONS="$exports" -sALLOW_MEMORY_GROWTH=1 \
        -sTOTAL_STACK=131072 -sINITIAL_MEMORY=1048576 >&2 || exit 1
    chmod 644 "$work/music.wasm" && install_as "$work/music.wasm" "$out/music/music.wasm"
fi
