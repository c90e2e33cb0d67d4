#!/bin/bash
# One short run of a benchmark program among the tests, so that a bench that stops working fails
# them: the program on a small card (the sizes and rounds its environment takes), in a folder and
# a home of its own, failing on any exit but 0. What it needs that this machine does not give
# (root to drop the page cache, disks of its own mounted from images) skips the run with the
# reason (exit 77); whatever it left mounted is unmounted, and its folder removed.
#
#   smoke.sh <work folder> <plain|root|loop> <program> [NAME=value ...] [-- <program arguments>]
#
# plain: runs anywhere; root: drops the page cache; loop: also loop-mounts ext4 images.
set -u
work=$1
needs=$2
program=$3
shift 3
settings=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    settings+=("$1")
    shift
done
[ "${1:-}" = "--" ] && shift

skip() {
    echo "skipped: $*"
    exit 77
}

# Unmounts what a run left mounted below its folder (a bench that crashed), deepest first.
unmountLeft() {
    [ -d "$work" ] || return 0
    findmnt -rn -o TARGET 2>/dev/null | awk -v w="$work/" 'index($0, w) == 1' | sort -r |
        while read -r point; do umount -l "$point" 2>/dev/null; done
}

case "$needs" in
plain) ;;
root | loop)
    [ "$(id -u)" = 0 ] || skip "needs root: the bench drops the page cache"
    (echo 1 >/proc/sys/vm/drop_caches) 2>/dev/null || skip "the page cache cannot be dropped here"
    ;;
*)
    echo "unknown need: $needs"
    exit 2
    ;;
esac

unmountLeft
rm -rf "$work"
mkdir -p "$work/home" "$work/bench" || exit 2

if [ "$needs" = loop ]; then
    for tool in mkfs.ext4 mount umount findmnt; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    truncate -s 16M "$work/probe.img" && mkfs.ext4 -q -F "$work/probe.img" >/dev/null 2>&1 ||
        skip "cannot make an ext4 image"
    mkdir -p "$work/probe"
    if ! mount -o loop "$work/probe.img" "$work/probe" 2>"$work/probe.err"; then
        skip "loop mounts are not permitted here: $(cat "$work/probe.err")"
    fi
    umount "$work/probe"
    rm -rf "$work/probe" "$work/probe.img" "$work/probe.err"
fi

echo "running: ${settings[*]} $program $*"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u KESTRIX_SETTINGS_DIR \
    -u KESTRIX_REPORTS_DIR HOME="$work/home" KESTRIX_BENCH_DIR="$work/bench" "${settings[@]}" "$program" "$@"
rc=$?
unmountLeft
rm -rf "$work"
if [ $rc -ne 0 ]; then
    echo "$(basename "$program") failed (exit $rc)"
    exit 1
fi
