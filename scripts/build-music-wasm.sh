#!/usr/bin/env bash
# Builds the browser's music player: Debian's libmikmod compiled to WebAssembly
# with the module player the desktop tools use on top, installed with its loader as
#   SITE_DIR/music/music.wasm (browser/music/player.js loads it).
# Usage: scripts/build-music-wasm.sh NATIVE_BUILD_DIR SITE_DIR
# The library is fetched (Debian's source package, checked against its .dsc) and
# built once into NATIVE_BUILD_DIR/web-work/; later runs only relink the player.
set -u
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ $# -ne 2 ]; then
    echo "Usage: $0 NATIVE_BUILD_DIR SITE_DIR" >&2
    exit 2
fi
native=$1
out=$2
version=3.3.11.1-7
work="$native/web-work"
lib="$work/libmikmod-$version"
patch_file="$ROOT/browser/music/libmikmod-wasm-mixing.patch"

# Debian's emscripten under this Node: its modules are in /usr/share/nodejs, and
# Node's own fetch breaks the compiler's tools.
em() {
    NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch "$@"
}

# Downloads Debian's source package into $1 with an apt state of its own, so that
# the system's configuration (which may list binary packages only) is left alone.
fetch_source() {
    local dl=$1 apt="$1/apt" f
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/state" || return 1
    # The source counterparts of the configured binary archives.
    : >"$apt/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*$/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    local opts=(
        -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State=$apt/state" -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=/var/lib/dpkg/status"
        -o "Dir::Cache=$apt/cache" -o "Debug::NoLocking=1"
    )
    # apt drops root for downloads to a user that cannot write in the build tree.
    [ "$(id -u)" -eq 0 ] && opts+=(-o APT::Sandbox::User=root)
    echo "Fetching Debian's libmikmod $version source" >&2
    apt-get -q "${opts[@]}" update >&2 || return 1
    (cd "$dl" && apt-get -q "${opts[@]}" source --download-only "libmikmod=$version" >&2) || return 1
}

# Unpacks, patches and builds the library into $lib.
build_library() {
    local dl="$work/libmikmod-source" tmp="$lib.tmp"
    if [ ! -f "$dl/libmikmod_$version.dsc" ]; then
        rm -rf "$dl.tmp" && mkdir -p "$dl.tmp" || return 1
        fetch_source "$dl.tmp" || return 1
        rm -rf "$dl.tmp/apt" "$dl" && mv "$dl.tmp" "$dl" || return 1
    fi
    rm -rf "$tmp" && mkdir -p "$tmp" || return 1
    # dpkg-source checks the files against the .dsc and applies Debian's patches.
    dpkg-source -q -x "$dl/libmikmod_$version.dsc" "$tmp/src" >&2 || return 1
    patch -s -d "$tmp/src" -p1 <"$patch_file" >&2 || return 1
    echo "Compiling libmikmod for the browser" >&2
    # A third-party library: its own flags and warnings (kept in the log), no
    # drivers, threads or plug-ins, and the portable mixing code.
    if ! (cd "$tmp/src" && em emconfigure ./configure CFLAGS=-O2 --disable-shared --enable-static \
        --disable-alldrv --disable-threads --disable-dl --disable-doc --disable-simd &&
        em emmake make -j2) >"$tmp/build.log" 2>&1; then
        tail -n 30 "$tmp/build.log" >&2
        return 1
    fi
    mkdir -p "$tmp/include" "$tmp/lib" &&
        cp "$tmp/src/include/mikmod.h" "$tmp/include/" &&
        cp "$tmp/src/.libs/libmikmod.a" "$tmp/lib/" || return 1
    # dpkg-source leaves copies of the archives beside what it unpacked.
    rm -rf "$tmp/src" "$tmp"/libmikmod_* "$lib" && mv "$tmp" "$lib"
}

mkdir -p "$work" "$out/music" || exit 1
if [ ! -f "$lib/lib/libmikmod.a" ] || [ "$patch_file" -nt "$lib/lib/libmikmod.a" ]; then
    build_library || {
        echo "Building libmikmod for the browser failed" >&2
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
