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
    local line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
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
    echo "Installing: ${missing[*]}" >&2
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } >&2; then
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
