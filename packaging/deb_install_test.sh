#!/bin/bash
# The .deb as a user gets it: built by CPack from this build tree, installed
# with apt-get, its files where Debian puts them, the installed programs
# answering and searching end to end (also through a mount by mount(8) with the
# installed helper), man pages rendering, completion loading,
# units verifying; then purged, leaving none of its files. Runs as root;
# exit 77 where it cannot (no root or apt, sorvexfs already installed here,
# which this test leaves alone, or the package database kept locked by another
# run of this test or another program for longer than LOCK_WAIT seconds,
# default 120).
set -euo pipefail
source "$(dirname "$0")/searchd_port.sh"
build=$1 corpus=$2
package=sorvexfs

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null || skip "no apt-get"
# The package database is the machine's: one run of this test at a time, and
# none while apt-get or dpkg works on it elsewhere. Each wait for a lock is
# bounded, so a test beside them skips rather than hang or fail.
lock_wait=${LOCK_WAIT:-120}
# A purge waits longer: giving up there leaves the package installed.
purge_wait=300
own_lock=/run/lock/sorvexfs-deb-install-test.lock
exec 9>"$own_lock"
flock -w "$lock_wait" 9 || skip "another run of this test held $own_lock for $lock_wait s"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
	skip "$package is installed on this machine"
fi

work=$(mktemp -d)
apt_get() {
	local wait=$1
	shift
	LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout="$wait" "$@"
}
# apt-get's words for a lock it gave up waiting for (its messages in LC_ALL=C).
lock_refusal() {
	grep -m1 -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' \
		-e 'Unable to lock the administration directory' "$1"
}
purge() {
	apt_get "$purge_wait" purge -y "$package" >"$work/purge.log" 2>&1 && return
	cat "$work/purge.log"
	echo "FAIL: $package is left installed; remove it with: apt-get purge $package"
	return 1
}
service=""
installing=""
cleanup() {
	[ -z "$service" ] || kill "$service" 2>/dev/null || true
	wait
	[ -z "$installing" ] || purge || true
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # a stopped run purges too
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
	{ cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/"$package"_*_amd64.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libfuse3-3' || fail "Depends names no libfuse3: $(dpkg-deb -f "$deb" Depends)"
installing=yes
if ! apt_get "$lock_wait" install -y --no-install-recommends "$deb" >"$work/install.log" 2>&1; then
	if refusal=$(lock_refusal "$work/install.log"); then
		installing=""  # it never began
		skip "the package database stayed locked for $lock_wait s: $refusal"
	fi
	cat "$work/install.log"
	exit 1
fi

# Units go where this distribution's systemd keeps packaged ones.
system_units=$(pkg-config systemd --variable=systemdsystemunitdir)
user_units=$(pkg-config systemd --variable=systemduserunitdir)
installed_files=(
	/usr/bin/sorvexfs
	/usr/bin/sorvexfs-searchd
	/usr/sbin/mount.fuse.sorvexfs
	/usr/sbin/mount.sorvexfs
	/usr/share/man/man1/sorvexfs.1.gz
	/usr/share/man/man1/sorvexfs-searchd.1.gz
	/usr/share/man/man5/sorvexfs.5.gz
	/usr/share/bash-completion/completions/sorvexfs
	/usr/share/bash-completion/completions/sorvexfs-searchd
	"$system_units/sorvexfs-searchd.service"
	"$user_units/sorvexfs@.service"
	/etc/sorvexfs/sorvexfs.example
	/etc/default/sorvexfs-searchd
)
listed=$(dpkg -L "$package")
for file in "${installed_files[@]}"; do
	grep -qxF "$file" <<<"$listed" || fail "the package does not hold $file"
	[ -e "$file" ] || fail "not installed: $file"
done
for helper in mount.fuse.sorvexfs mount.sorvexfs; do
	[ "$(readlink -f /usr/sbin/$helper)" = /usr/bin/sorvexfs ] ||
		fail "the mount helper $helper is not the sorvexfs program"
done

version="$(dpkg-query -W -f='${Version}' "$package")"
for program in sorvexfs sorvexfs-searchd mount.fuse.sorvexfs mount.sorvexfs; do
	named="$program $version"
	[[ $program == mount.* ]] && named="sorvexfs $version"
	[ "$("$program" --version | head -n 1)" = "$named" ] || fail "$program --version: not $named"
done

# The installed programs with their shared libraries, end to end.
mkdir -m 0700 "$work/runtime"
sorvexfs-searchd index --index "$work/index" "$corpus" 2>/dev/null || fail "indexing"
sorvexfs-searchd serve --listen 127.0.0.1:0 --index "$work/index" 2>"$work/searchd.log" &
service=$!
port=$(searchd_port "$work/searchd.log" "$service")
hits=$(sorvexfs search --settings /etc/sorvexfs/sorvexfs.example --server-port "${port:-1}" \
	kernel module) || fail "sorvexfs search: $hits"
grep -q $'\tWriting kernel modules\thttps://example.org/kernel-modules$' <<<"$hits" ||
	fail "sorvexfs search found: $hits"
# mount(8) finds the installed helper; the mount stays in a namespace of its own.
if [ -c /dev/fuse ] && [ -w /dev/fuse ] && unshare -m --propagation private true 2>/dev/null; then
	mkdir "$work/mnt"
	mounted=$(XDG_RUNTIME_DIR=$work/runtime unshare -m --propagation private sh -c '
		mount -t fuse.sorvexfs sorvexfs "$1" -o "server=localhost,server_port=$2" &&
		sorvexfs query "$1" kernel module; status=$?; umount "$1"; exit $status' \
		_ "$work/mnt" "${port:-1}" 2>&1) || fail "mount -t fuse.sorvexfs: $mounted"
	grep -qx "$work/mnt/kernel module/Writing kernel modules" <<<"$mounted" ||
		fail "mount -t fuse.sorvexfs found: $mounted"
fi

for page in "1 sorvexfs" "1 sorvexfs-searchd" "5 sorvexfs"; do
	file=$(man -w $page 2>&1) || fail "man -w $page: $file"
	warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
	[ -z "$warnings" ] || fail "man $page: $warnings"
done

for program in sorvexfs sorvexfs-searchd; do
	loaded=$(bash -c 'source /usr/share/bash-completion/bash_completion
		_completion_loader "$1"; complete -p "$1"' _ "$program" 2>&1) || true
	grep -q " $program\$" <<<"$loaded" || fail "no completion loads for $program: $loaded"
done

verify() {
	local said
	said=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze "$@" 2>&1) || fail "verify $*: $said"
	[ -z "$said" ] || fail "verify $*: $said"
}
verify verify "$system_units/sorvexfs-searchd.service"
verify --user verify "$user_units/sorvexfs@$(systemd-escape -p /mnt/sorvex).service"

kill "$service" && wait "$service" || true
service=""
installing=""
purge || exit 1
for file in "${installed_files[@]}" /etc/sorvexfs; do
	[ ! -e "$file" ] || fail "left after purge: $file"
done
echo "installed, checked and purged: $failures failures"
exit $((failures > 0))
