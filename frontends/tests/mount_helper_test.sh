#!/bin/bash
# mount(8) mounting the volume as a Linux file system of type fuse.sorvexfs or
# sorvexfs: by `mount -t` with -o settings, and by an fstab line, each then searched
# with `sorvexfs query` and unmounted with umount. Runs as root in a private
# mount namespace, with the helper put in /usr/sbin there only, so nothing
# reaches the machine's mounts; the search service is sorvexfs-searchd on a
# free loopback port. Exit 77: this machine cannot run it.
set -euo pipefail
source "$(dirname "$0")/../../packaging/searchd_port.sh"
sorvexfs=$(realpath "$1") searchd=$2 corpus=$3

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "mount(8) needs root"
[ -c /dev/fuse ] && [ -w /dev/fuse ] || skip "no usable /dev/fuse"
unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace"

work=$(mktemp -d)
service=""
cleanup() {
	[ -z "$service" ] || kill "$service" 2>/dev/null || true
	wait
	rm -rf "$work"
}
trap cleanup EXIT

"$searchd" index --index "$work/index" "$corpus" 2>/dev/null
"$searchd" serve --listen 127.0.0.1:0 --index "$work/index" 2>"$work/searchd.log" &
service=$!
port=$(searchd_port "$work/searchd.log" "$service")
[ -n "$port" ] || { echo "the search service did not start:"; cat "$work/searchd.log"; exit 1; }
printf 'server 127.0.0.2\nmax_results 10\n' >"$work/settings"  # nothing listens there
mkdir -m 0700 "$work/run"

# Inside the namespace: each case mounts, searches and unmounts.
unshare -m --propagation private bash -s "$sorvexfs" "$work" "$port" <<'INSIDE'
set -euo pipefail
sorvexfs=$1 work=$2 port=$3
export XDG_RUNTIME_DIR=$work/run
mkdir "$work/sbin"
ln -s "$sorvexfs" "$work/sbin/mount.fuse.sorvexfs"
ln -s "$sorvexfs" "$work/sbin/mount.sorvexfs"
mount --bind "$work/sbin" /usr/sbin  # where mount(8) looks for its helpers
trap 'for m in "$work"/mnt-*; do umount -l "$m" 2>/dev/null || true; done' EXIT
failures=0

# check_mount NAME MOUNTPOINT COMMAND...: COMMAND mounts the volume at MOUNTPOINT.
check_mount() {
	local name=$1 mountpoint=$2
	shift 2
	mkdir "$mountpoint"
	if ! "$@"; then
		echo "FAIL $name: the mount command failed"; failures=$((failures + 1)); return
	fi
	if ! grep -q " $mountpoint fuse.sorvexfs " /proc/self/mounts; then
		echo "FAIL $name: no fuse.sorvexfs mount at $mountpoint"; failures=$((failures + 1))
		return
	fi
	local hits
	hits=$("$sorvexfs" query "$mountpoint" kernel module) || true
	if ! grep -qx "$mountpoint/kernel module/Writing kernel modules" <<<"$hits"; then
		echo "FAIL $name: the search found: $hits"; failures=$((failures + 1))
	fi
	umount "$mountpoint" || { echo "FAIL $name: umount"; failures=$((failures + 1)); }
	if grep -q " $mountpoint " /proc/self/mounts; then
		echo "FAIL $name: still mounted"; failures=$((failures + 1))
	fi
	echo "done: $name"
}

check_mount "mount -t with -o" "$work/mnt-t" mount -t fuse.sorvexfs sorvexfs "$work/mnt-t" \
	-o "server=localhost,server_port=$port,settings=$work/settings"
check_mount "mount -t sorvexfs" "$work/mnt-short" mount -t sorvexfs sorvexfs "$work/mnt-short" \
	-o "server=localhost,server_port=$port,settings=$work/settings"
printf 'sorvexfs %s fuse.sorvexfs server=127.0.0.1,server_port=%s,settings=%s,noauto,nofail 0 0\n' \
	"$work/mnt-fstab" "$port" "$work/settings" >"$work/fstab"
check_mount "fstab line" "$work/mnt-fstab" mount -T "$work/fstab" "$work/mnt-fstab"
exit $((failures > 0))
INSIDE
