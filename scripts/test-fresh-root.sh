#!/usr/bin/env bash
# Runs ./test as a new user of a Debian release would: in a fresh minimal root of
# that release, on a clone of the committed checkout, nothing installed by hand.
#   scripts/test-fresh-root.sh [--release-only] [--as root|user|both] RELEASE
#   RELEASE         bookworm (or 12), trixie (or 13), or another Debian codename
#   --release-only  apt lists the release alone, without RELEASE-updates and
#                   RELEASE-security (Debian 12 as its point release left it)
#   --as user       ./test as a user with passwordless sudo, who installs what
#                   is missing through sudo; "both": as root, then as the user
#                   in a clone of their own (default: root)
# The root is made by debootstrap --variant=minbase from apt's own mirror
# (ZORVIK_MIRROR overrides it; ZORVIK_SECURITY_MIRROR the security archive's,
# default the mirror's neighbour debian-security), with /proc, /sys, /dev/pts
# and /dev/shm mounted, and removed on exit. It prints how long each run took
# and its result; the logs stay in build-fresh/RELEASE-DATE/. Needs root, the
# network, and room in /var/tmp for a Debian system with every package of the
# lists and the builds; each run takes as long as ./test and the installs.
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/fresh-root.sh
source "$ROOT/scripts/fresh-root.sh"

usage() {
    echo "usage: scripts/test-fresh-root.sh [--release-only] [--as root|user|both] RELEASE" >&2
    exit 2
}
release='' suites=all who=root
while [ $# -gt 0 ]; do
    case $1 in
    --release-only) suites=release ;;
    --as)
        shift
        case ${1-} in root | user | both) who=$1 ;; *) usage ;; esac
        ;;
    -*) usage ;;
    *)
        [ -z "$release" ] || usage
        release=$1
        ;;
    esac
    shift
done
case $release in
12) release=bookworm ;;
13) release=trixie ;;
'') usage ;;
esac
if ! [[ $release =~ ^[a-z]+$ ]]; then
    echo "The release is a Debian codename (bookworm, trixie) or number (12, 13), not '$release'." >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "The fresh-root test needs root (debootstrap, chroot, mount)." >&2
    exit 1
fi
for tool in debootstrap git chroot; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing: apt-get install debootstrap git (scripts/packages-package.txt)" >&2
        exit 1
    }
done

head=$(git -C "$ROOT" rev-parse HEAD) || exit 1
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no)" ]; then
    echo "Note: the checkout has uncommitted changes; the root gets commit ${head:0:12} without them." >&2
fi
name=$release
[ "$suites" = release ] && name+=-release-only
logs=$ROOT/build-fresh/$name-$(date +%Y%m%d-%H%M%S)
mkdir -p "$logs" || exit 1
summary=$logs/summary.txt
report() {
    echo "$*" | tee -a "$summary" >&2
}

fresh_root_make "$release" "$logs/debootstrap.log" || exit 1
mirror=$(fresh_root_mirror)
mirror=${mirror%/}
security=${ZORVIK_SECURITY_MIRROR:-${mirror%/debian}/debian-security}
{
    echo "deb $mirror $release main"
    if [ "$suites" = all ]; then
        echo "deb $mirror $release-updates main"
        echo "deb ${security%/} $release-security main"
    fi
} >"$root/etc/apt/sources.list" || exit 1
report "Debian $release ($(sed -n 's/^PRETTY_NAME=//p' "$root/etc/os-release" | tr -d '"')), apt lists:"
sed 's/^/  /' "$root/etc/apt/sources.list" | tee -a "$summary" >&2
fresh_root_mount all || {
    echo "Mounting /proc, /sys, /dev/pts or /dev/shm in the root failed." >&2
    exit 1
}

# The user, as a desktop user with sudo is set up: sudo without a password.
if [ "$who" != root ]; then
    echo "== a user with passwordless sudo (log: $logs/user-setup.log)" >&2
    { in_root apt-get update -q && in_root apt-get install -y -q --no-install-recommends sudo &&
        in_root useradd -m -s /bin/bash tester &&
        echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/tester" &&
        chmod 440 "$root/etc/sudoers.d/tester"; } >"$logs/user-setup.log" 2>&1 || {
        echo "Setting up the user failed; see $logs/user-setup.log" >&2
        exit 1
    }
fi

# Clones the checkout's commit into $1 in the root, owned by $2. Objects are
# copied, not linked: the clone is changed (and chowned) apart from the checkout.
clone_into() {
    local dir=$1 owner=$2
    echo "== git clone of ${head:0:12} into $dir" >&2
    git clone -q --no-hardlinks "$ROOT" "$root$dir" &&
        git -C "$root$dir" checkout -q --detach "$head" || return 1
    [ "$owner" = root ] || chown -R "$(in_root id -u "$owner"):$(in_root id -g "$owner")" "$root$dir"
}

# Runs ./test in the clone $2 as $1 and reports the time and the result.
run_test() {
    local as=$1 dir=$2 log=$logs/test-$1.log start status
    clone_into "$dir" "$as" || {
        report "Cloning the checkout into the root failed."
        return 1
    }
    echo "== ./test as $as in $dir (follow it with: tail -f $log)" >&2
    start=$(date +%s)
    # In the background, waited for: a signal to this script then ends the run at
    # once (the cleanup ends what runs in the root), not after it.
    if [ "$as" = root ]; then
        in_root bash -c "cd '$dir' && ./test" >"$log" 2>&1 &
    else
        local uid
        uid=$(in_root id -u "$as")
        mkdir -p "$root/run/user/$uid" && chown "$uid" "$root/run/user/$uid" && chmod 700 "$root/run/user/$uid"
        chroot --userspec="$as:$as" "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/games \
            HOME="/home/$as" USER="$as" LOGNAME="$as" LANG=C.UTF-8 XDG_RUNTIME_DIR="/run/user/$uid" \
            bash -c "cd '$dir' && ./test" >"$log" 2>&1 &
    fi
    wait $!
    status=$?
    local took=$(($(date +%s) - start))
    report "./test as $as: exit status $status after ${took} s ($((took / 60)) min $((took % 60)) s); log: $log"
    grep -E 'tests passed|tests failed|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Not Run|Subprocess)' "$log" |
        sed 's/^/  /' | tee -a "$summary" >&2
    return $status
}

result=0
case $who in
root) run_test root /root/zorvik || result=1 ;;
user) run_test tester /home/tester/zorvik || result=1 ;;
both)
    run_test root /root/zorvik || result=1
    run_test tester /home/tester/zorvik || result=1
    ;;
esac
report "Node in the root: $(in_root sh -c 'node --version 2>/dev/null || echo none')"
if [ $result -eq 0 ]; then
    report "Fresh $name root: ./test passed."
else
    report "Fresh $name root: ./test failed."
fi
exit $result
