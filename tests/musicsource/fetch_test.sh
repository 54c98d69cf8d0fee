#!/usr/bin/env bash
# Fetching libmikmod's source for the browser's music player:
#   tests/musicsource/fetch_test.sh CASE SOURCE_DIR BUILD_DIR
# CASE is one of
#   NoNetwork          no network: a message that says so and what to do, not apt's
#   RerunAfterFailure  what a failed run left half made is gone, and a second run
#                      meets exactly what the first met
#   UnknownVersion     a version the signed index does not list: a message naming
#                      it and the versions listed (skipped when the mirror cannot
#                      be reached)
#   DamagedCache       a truncated tarball beside its .dsc in the cache is noticed
#                      and fetched again (from a copy of the source the browser
#                      build fetched into BUILD_DIR/web-work; skipped without it)
# Exit status 77 is a skip.
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 CASE SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
case=$1
script=$2/scripts/build-music-wasm.sh
build=$3
dir=$build/music-source-tests/$case
rm -rf "$dir" && mkdir -p "$dir" || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}
# Runs the fetch for the work folder $dir, its messages into $dir/err.
fetch() {
    "$script" --fetch "$dir" >"$dir/out" 2>"$dir/err"
}
# The same without a network: in a network namespace of its own where that can
# be made (root), otherwise against a mirror address nothing answers on.
release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
fetch_offline() {
    if unshare -n true 2>/dev/null; then
        unshare -n "$script" --fetch "$dir" >"$dir/out" 2>"$dir/err"
    else
        ZORVIK_SOURCE_LIST="deb-src http://127.0.0.1:9/debian ${release:-stable} main" \
            "$script" --fetch "$dir" >"$dir/out" 2>"$dir/err"
    fi
}
# Expects the last run's messages to hold $1 (a fixed string).
says() {
    grep -qF -- "$1" "$dir/err" || fail "the messages do not say \"$1\""
}
never_apt_deb_src() {
    grep -q "You must put some 'deb-src' URIs" "$dir/err" && fail "apt's bare deb-src complaint reached the user"
}
show() {
    echo "--- messages:" >&2
    cat "$dir/err" >&2
}

installed=$(dpkg-query -W -f='${source:Version}' libmikmod-dev 2>/dev/null)
version=${installed:-3.3.13-1}
export ZORVIK_LIBMIKMOD_VERSION=$version
work=$dir/web-work

case $case in
NoNetwork)
    fetch_offline && fail "the fetch succeeded without a network"
    show
    says "Cannot read Debian's source index from"
    says "Connect to the network and run again"
    never_apt_deb_src
    [ -e "$work/libmikmod-$version-source" ] && fail "a source folder was left without a source"
    ;;
RerunAfterFailure)
    # What a run that failed part way would leave: a half-downloaded source, a
    # half-built library, and another version's source.
    mkdir -p "$work/libmikmod-$version-source.tmp" "$work/libmikmod-$version.tmp/src" \
        "$work/libmikmod-0.1-1-source" || exit 1
    head -c 1000 /dev/urandom >"$work/libmikmod-$version-source.tmp/libmikmod_${version%-*}.orig.tar.gz"
    echo leftover >"$work/libmikmod-$version.tmp/src/Makefile"
    fetch_offline && fail "the fetch succeeded without a network"
    cp "$dir/err" "$dir/err.first"
    show
    left=$(find "$work" -mindepth 1 -maxdepth 1 ! -name libmikmod-apt -printf '%f\n')
    [ -n "$left" ] && fail "left behind by the failed run: $left"
    fetch_offline && fail "the second fetch succeeded without a network"
    diff "$dir/err.first" "$dir/err" >&2 || fail "the second run met something else than the first"
    ;;
UnknownVersion)
    export ZORVIK_LIBMIKMOD_VERSION=0.0.1-0zorvik1
    # apt's index of the browser build, if there is one, spares a download.
    if [ -d "$build/web-work/libmikmod-apt/lists" ]; then
        mkdir -p "$work/libmikmod-apt" && cp -a "$build/web-work/libmikmod-apt/lists" "$work/libmikmod-apt/" || exit 1
    fi
    fetch && fail "the fetch of a version no index lists succeeded"
    show
    grep -qF "Cannot read Debian's source index" "$dir/err" && skip "the Debian mirror cannot be reached"
    says "does not list libmikmod 0.0.1-0zorvik1"
    grep -qE "it lists: [0-9]" "$dir/err" || fail "the versions the index lists are not named"
    says "apt-get install libmikmod-dev"
    never_apt_deb_src
    [ -e "$work/libmikmod-0.0.1-0zorvik1-source" ] && fail "a source folder was left without a source"
    ;;
DamagedCache)
    cached=$build/web-work/libmikmod-$version-source
    [ -n "$installed" ] || skip "libmikmod-dev is not installed"
    [ -f "$cached/index.sha256" ] || skip "no fetched source in $build/web-work to damage (./web fetches it)"
    tarball=$(sed -n 's/^[0-9a-f]*  \(.*\.orig\.tar\..*\)$/\1/p' "$cached/index.sha256")
    mkdir -p "$work" && cp -a "$cached" "$work/" && cp -a "$build/web-work/libmikmod-apt" "$work/" || exit 1
    src=$work/libmikmod-$version-source
    truncate -s $(($(stat -c %s "$src/$tarball") / 2)) "$src/$tarball" || exit 1
    fetch
    status=$?
    show
    says "The cached libmikmod $version source in $src is damaged"
    says "$tarball: FAILED"
    says "Fetching it again"
    if grep -qF "Cannot read Debian's source index" "$dir/err"; then
        echo "The mirror cannot be reached: the damage was noticed; fetching the source again could not be done." >&2
    elif [ $status -ne 0 ]; then
        fail "fetching the damaged source again failed"
    else
        cmp "$cached/$tarball" "$src/$tarball" || fail "the tarball fetched again differs from the first"
        (cd "$src" && sha256sum --quiet -c index.sha256) || fail "the source fetched again is not whole"
    fi
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ] || exit 1
echo "$case: passed" >&2
