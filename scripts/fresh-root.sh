#!/usr/bin/env bash
# Shared by the fresh-root scripts (check-fresh-root.sh, test-fresh-root.sh): a
# fresh minimal Debian root made by debootstrap from apt's own mirror, the
# file systems mounted in it that programs there need, and its removal. Sourced;
# needs root.
#   fresh_root_mirror            the Debian mirror: ZORVIK_MIRROR, else apt's own
#   fresh_root_make RELEASE LOG  makes the root in $root; removed again on exit
#   fresh_root_mount proc|all    /proc; "all" also /sys, /dev/pts and /dev/shm
#   in_root COMMAND...           runs a command there with a plain environment

# Prints the Debian mirror apt uses (the first http(s) address ending in
# /debian), or ZORVIK_MIRROR when set.
fresh_root_mirror() {
    if [ -n "${ZORVIK_MIRROR:-}" ]; then
        echo "$ZORVIK_MIRROR"
        return
    fi
    grep -hsE '^(URIs:|deb) ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources | grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' '
}

root=''
# Ends what still runs in the root, unmounts what is mounted there (deepest
# first) and removes it, never across a mount point: anything still mounted
# inside is left alone.
fresh_root_cleanup() {
    [ -n "$root" ] && [ -d "$root" ] || return 0
    local pid mounts m
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
    done
    mounts=$(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
    for m in $mounts; do
        umount "$m" 2>/dev/null || umount -l "$m" || echo "Could not unmount $m" >&2
    done
    rm -rf --one-file-system "$root"
}

# Makes a fresh minimal root of Debian release $1 in a new folder $root, the
# output of debootstrap into the file $2.
fresh_root_make() {
    local release=$1 log=$2 mirror
    mirror=$(fresh_root_mirror)
    if [ -z "$mirror" ]; then
        echo "Cannot tell apt's Debian mirror; set ZORVIK_MIRROR." >&2
        return 1
    fi
    root=$(mktemp -d /var/tmp/zorvik-root.XXXXXX) || return 1
    trap fresh_root_cleanup EXIT
    # It becomes /, which every user of the root must be able to enter.
    chmod 755 "$root" || return 1
    trap 'echo "Interrupted; removing the root." >&2; exit 130' INT
    trap 'echo "Stopped; removing the root." >&2; exit 143' TERM HUP
    echo "== debootstrap --variant=minbase $release from $mirror into $root (log: $log)" >&2
    if ! debootstrap --variant=minbase "$release" "$root" "$mirror" >"$log" 2>&1; then
        tail -n 5 "$log" >&2
        echo "debootstrap failed; see $log" >&2
        return 1
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The root reaches the network as this machine does, so it trusts the
    # certificate authorities this machine added to its own (a network whose
    # proxy signs TLS itself); the root's ca-certificates takes them in.
    if [ -d /usr/local/share/ca-certificates ]; then
        mkdir -p "$root/usr/local/share/ca-certificates" &&
            cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    fi
    # A minimal root has no hosts file: localhost and the machine's own name
    # (which sudo looks up) resolve as on an installed system.
    if [ ! -f "$root/etc/hosts" ]; then
        printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n127.0.1.1\t%s\n' \
            "$(cat "$root/etc/hostname" 2>/dev/null || hostname)" >"$root/etc/hosts"
    fi
}

# Mounts /proc in the root ("proc"); with "all", also /sys, the terminals
# (/dev/pts) and shared memory (/dev/shm), which the browsers and PulseAudio need.
fresh_root_mount() {
    mount -t proc proc "$root/proc" || return 1
    [ "$1" = all ] || return 0
    mkdir -p "$root/sys" "$root/dev/pts" "$root/dev/shm" || return 1
    mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --bind -o ro /sys "$root/sys" || return 1
    mount --bind /dev/pts "$root/dev/pts" || return 1
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" || return 1
}

# Runs a command in the root with a user's plain environment (games on the PATH).
in_root() {
    chroot "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/games \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
