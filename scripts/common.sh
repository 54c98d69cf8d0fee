#!/usr/bin/env bash
# Shared by ./run and ./test: install missing Debian packages, configure and build.
# Sourced from the repository root.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs every package listed in the given files (names relative to scripts/)
# that is not installed yet.
ensure_packages() {
    local list pkg missing=()
    for list in "$@"; do
        while read -r pkg; do
            case $pkg in '' | '#'*) continue ;; esac
            if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
                missing+=("$pkg")
            fi
        done <"$ROOT/scripts/$list"
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    apt_install "${missing[@]}"
}

# Installs the given Debian packages after apt-get update, as root or through sudo
# without a password; otherwise prints the exact line to run as root and exits.
apt_install() {
    local line="apt-get update && apt-get install -y --no-install-recommends $*"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            sudo=(sudo -n)
        else
            echo "Missing Debian packages. Install them as root with:" >&2
            echo "  $line" >&2
            exit 1
        fi
    fi
    echo "Installing: $*" >&2
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; } >&2; then
        echo "Package installation failed. Install them with:" >&2
        echo "  $line" >&2
        exit 1
    fi
}

# Configures the project in the given directory with the given cmake options. Run
# every time, so that a tree configured with other options is brought round.
configure_in() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" "$@" >&2 || exit 1
}

# Builds the given targets (all when none is given) in a configured directory.
build_in() {
    local dir=$1
    shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >&2 || exit 1
}

# Installs the npm packages the browser tests use, exactly as the lock file pins them.
ensure_npm_packages() {
    if ! command -v npm >/dev/null; then
        # Debian's nodejs comes without npm; some Node builds include it.
        apt_install npm
    fi
    local dir="$ROOT/tests/web"
    if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
        [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund >&2) || exit 1
    fi
}

# Moves a finished file into place.
install_as() {
    mv -f "$1" "$2" || exit 1
}

# Builds the browser version of the show into $2, using the desktop capture tool
# built in $1 to record the music and the preview picture. $2 ends up holding only
# what the page loads or names; the work files stay in $1/web-work.
build_web() {
    local native=$1 out=$2
    if [ ! -f "$native/CMakeCache.txt" ]; then
        # Only the capture tool is needed: the other tools need the test packages.
        cmake -S "$ROOT" -B "$native" -DZORVIK_TESTS=OFF -DZORVIK_BENCH=OFF \
            "-DZORVIK_TOOL_LIST=framekit;capture" >&2 || exit 1
    fi
    cmake --build "$native" -j"$(nproc)" --target zorvik-capture >&2 || exit 1
    local work="$native/web-work"
    # An older build kept its work files in the site.
    rm -rf "$out/.work"
    mkdir -p "$out/gfx" "$out/sfx" "$work" || exit 1

    # The music: what the desktop mixer plays, recorded and encoded once.
    local capture="$native/tools/capture/zorvik-capture"
    if [ ! -f "$out/sfx/demo.ogg" ] || [ "$ROOT/sfx/demo.xm" -nt "$out/sfx/demo.ogg" ] ||
        [ "$capture" -nt "$out/sfx/demo.ogg" ]; then
        echo "Recording the music" >&2
        (cd "$ROOT" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$capture" --wav "$work/demo.wav" >/dev/null 2>&1) || {
            echo "Recording the music failed" >&2
            exit 1
        }
        ffmpeg -v error -y -i "$work/demo.wav" -c:a libopus -b:a 96k "$work/demo.ogg" || exit 1
        install_as "$work/demo.ogg" "$out/sfx/demo.ogg"
    fi

    # The sharing preview (a frame of the face scene with its bubbles) and the
    # page's icon (the face, cut from the same frame).
    if [ ! -f "$out/preview.png" ] || [ "$capture" -nt "$out/preview.png" ] ||
        [ -n "$(find "$ROOT/gfx" -newer "$out/preview.png" -print -quit)" ]; then
        rm -rf "$work/preview" && mkdir -p "$work/preview" || exit 1
        (cd "$ROOT" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$capture" --from 4700 --to 4700 \
            --png "$work/preview" >/dev/null 2>&1) || {
            echo "Capturing the preview picture failed" >&2
            exit 1
        }
        ffmpeg -v error -y -i "$work/preview/frame_04700.png" -vf "crop=280:280:110:20,scale=64:64:flags=lanczos" \
            -f image2 -c:v png "$work/icon.png" || exit 1
        install_as "$work/icon.png" "$out/icon.png"
        install_as "$work/preview/frame_04700.png" "$out/preview.png"
    fi

    # The pictures, and the list the page fetches them by.
    local png
    : >"$work/list.txt"
    for png in "$ROOT"/gfx/*.png; do
        cp "$png" "$work/pic.tmp" && install_as "$work/pic.tmp" "$out/gfx/$(basename "$png")"
        basename "$png" >>"$work/list.txt"
    done
    install_as "$work/list.txt" "$out/gfx/list.txt"

    # The show's code with the browser's platform layer underneath, and no SDL of
    # emscripten's own: the layer is the whole SDL the show sees.
    local sources=(
        "$ROOT"/src/base/*.cpp "$ROOT"/src/shell/*.cpp "$ROOT"/src/anim/*.cpp "$ROOT"/src/scenes/*.cpp
        "$ROOT"/src/script/*.cpp "$ROOT"/src/assets/*.cpp "$ROOT"/browser/*.cpp
    )
    echo "Compiling for the browser" >&2
    # Debian's emscripten under this Node: its modules are in /usr/share/nodejs, and
    # Node's own fetch breaks the generated code. Set for the compiler alone: the
    # browser tests that run later need Node's fetch.
    NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch em++ -std=c++17 -O2 -Wall -Wextra -I"$ROOT/src" -I"$ROOT/browser" -I/usr/include/SDL \
        -isystem /usr/include/stb "${sources[@]}" -o "$work/zorvik.js" \
        -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=callMain,FS -sALLOW_MEMORY_GROWTH=1 \
        -sENVIRONMENT=web -sFORCE_FILESYSTEM=1 -sAUTO_JS_LIBRARIES=0 >&2 || exit 1
    install_as "$work/zorvik.wasm" "$out/zorvik.wasm"
    install_as "$work/zorvik.js" "$out/zorvik.js"
    local page
    for page in index.html page.js; do
        cp "$ROOT/browser/$page" "$work/$page" && install_as "$work/$page" "$out/$page"
    done
}
