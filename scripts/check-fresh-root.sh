#!/usr/bin/env bash
# Installs a built package into a fresh minimal Debian root and checks it there, as
# a user would meet it: scripts/check-fresh-root.sh DEB BUILD
#   DEB    the package (dist/zorvik_<version>_<arch>.deb)
#   BUILD  the tree that built it, with the tests built (./package --check does both)
# In the root (debootstrap --variant=minbase, this machine's release):
#   - apt-get install ./DEB pulls in the libraries it depends on;
#   - the installed-copy tests run against /usr: the show in a window under Xvfb
#     started from /, Esc ending it with 0; the capture from a temporary folder
#     against the source tree's; menu entry, AppStream data, icons, manual pages;
#   - zorvik-capture --from 0 --to 100 --png out in a temporary folder writes the
#     pictures this machine's source-tree capture writes, pixel for pixel;
#   - man zorvik and man zorvik-capture render;
#   - apt-get purge --autoremove leaves no file behind that was not there before.
# Needs root. The Debian mirror is apt's own unless ZORVIK_MIRROR names one.
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -x "$2/tests/install/zorvik_install_tests" ]; then
    echo "usage: scripts/check-fresh-root.sh DEB BUILD (BUILD with zorvik_install_tests built)" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "The fresh-root check needs root (debootstrap, chroot, mount)." >&2
    exit 1
fi
deb=$(readlink -f "$1")
build=$(readlink -f "$2")
release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
if [ -z "$release" ]; then
    echo "Cannot tell this machine's Debian release." >&2
    exit 1
fi
# shellcheck source=scripts/fresh-root.sh
source "$ROOT/scripts/fresh-root.sh"

log=$build/fresh-root.log

step() {
    echo "== $*" >&2
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Every path in the root but the ones that change by themselves (package manager
# state, caches, logs, temporary files, root's home) and the tests' own copy.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /run \
        -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
        -o -path /root -o -path "$ROOT" -o -path "$build" \) -prune -o -print | LC_ALL=C sort
}

fresh_root_make "$release" "$log" || exit 1
fresh_root_mount proc || fail "mounting /proc in the root"

step "The test tools: Xvfb, xdotool, ImageMagick, man-db, the validators"
{ in_root apt-get update -q && in_root apt-get install -y -q --no-install-recommends \
    xvfb xdotool imagemagick man-db desktop-file-utils appstream; } >>"$log" 2>&1 ||
    fail "installing the test tools; see $log"

# The tests' program and what it compares against, at the paths built into it.
for item in gfx sfx packaging/man; do
    { mkdir -p "$root$ROOT/$(dirname "$item")" && cp -a "$ROOT/$item" "$root$ROOT/$item"; } ||
        fail "copying $item"
done
for item in tests/install/zorvik_install_tests tools/capture/zorvik-capture; do
    { mkdir -p "$root$build/$(dirname "$item")" && cp -a "$build/$item" "$root$build/$item"; } ||
        fail "copying $item"
done
before=$build/fresh-root.before
snapshot >"$before"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/" || fail "copying the package"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >>"$log" 2>&1 ||
    fail "installing the package; see $log"
in_root dpkg -L zorvik >&2

step "The installed-copy tests against /usr"
in_root sh -c "cd / && ZORVIK_INSTALLED=/usr $build/tests/install/zorvik_install_tests" >&2 ||
    fail "the installed-copy tests"

step "zorvik-capture --from 0 --to 100 --png out in a temporary folder"
reference=$build/fresh-root-reference
rm -rf "$reference" && mkdir -p "$reference" || exit 1
(cd "$ROOT" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$build/tools/capture/zorvik-capture" --from 0 --to 100 --png "$reference/out" >/dev/null 2>&1) ||
    fail "the source tree's capture"
folder=$(in_root mktemp -d) || fail "mktemp in the root"
in_root sh -c "cd '$folder' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy zorvik-capture --from 0 --to 100 --png out" >&2 ||
    fail "zorvik-capture in $folder"
# The same pixels; the files' bytes also depend on the zlib that compressed them,
# which may be a newer point release in the fresh root.
pictures=0 same_bytes=0
for ref in "$reference"/out/*.png; do
    got=$root$folder/out/$(basename "$ref")
    [ -f "$got" ] || fail "$(basename "$ref") missing from the installed capture's output"
    cmp -s <(convert "$ref" rgba:-) <(convert "$got" rgba:-) ||
        fail "$(basename "$ref"): the installed capture's picture differs from the source tree's"
    cmp -s "$ref" "$got" && same_bytes=$((same_bytes + 1))
    pictures=$((pictures + 1))
done
[ "$pictures" -gt 0 ] || fail "the source tree's capture wrote no picture"
extra=$(find "$root$folder/out" -type f | wc -l)
[ "$extra" -eq "$pictures" ] || fail "the installed capture wrote $extra files, not $pictures"
rm -rf "$reference" "${root:?}$folder"
echo "$pictures pictures with the source tree's pixels ($same_bytes of them byte for byte)" >&2

step "man zorvik, man zorvik-capture"
for page in zorvik zorvik-capture; do
    text=$(in_root sh -c "MANWIDTH=80 man $page 2>&1") || fail "man $page"
    echo "$text" | head -n 4 >&2
    echo "$text" | grep -q "^NAME" || fail "man $page rendered no NAME section"
done

step "apt-get purge --autoremove zorvik"
in_root apt-get purge -y -q --autoremove zorvik >>"$log" 2>&1 || fail "removing the package; see $log"
after=$build/fresh-root.after
snapshot >"$after"
if ! diff "$before" "$after" >&2; then
    fail "files left behind or removed by the package (above: < gone, > left)"
fi
echo "Removal left nothing behind." >&2
echo "Fresh root: all checks passed." >&2
