#!/bin/bash
# The demo of ./run demo, from built programs: index this machine's package
# descriptions (or SOURCE), serve them on a free loopback port, check that
# this service answers, mount the volume, search it, show the result folder
# and unmount. Everything lives in a temporary folder removed at the end.
#   packaging/demo.sh SORVEXFS SEARCHD [SOURCE]
set -euo pipefail
source "$(dirname "$0")/searchd_port.sh"
sorvexfs=$1 searchd=$2 source=${3:-}

work=$(mktemp -d)
mountpoint="$work/mnt" service=""
cleanup() {
	fusermount3 -u "$mountpoint" 2>/dev/null || true
	[ -z "$service" ] || kill "$service" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
corpus="this machine's package descriptions"
echo "== indexing ${source:-$corpus}"
"$searchd" index --index "$work/index" ${source:+"$source"}
"$searchd" serve --listen 127.0.0.1:0 --index "$work/index" 2>"$work/searchd.log" &
service=$!
port=$(searchd_port "$work/searchd.log" "$service")
# The volume would ask whatever answers at the port: only our own service will do.
if [ -z "$port" ] || ! curl -sf -o "$work/page" "http://127.0.0.1:$port/search?q=kernel" ||
	! grep -q 'Sorvex' "$work/page"; then
	echo "demo: the search service does not answer; its log:" >&2
	cat "$work/searchd.log" >&2
	exit 1
fi
echo "== serving them on 127.0.0.1:$port (a free port)"
mkdir -p "$mountpoint"
echo "== mounting sorvexfs on $mountpoint"
"$sorvexfs" mount "$mountpoint" --server-port "$port"
ls -la "$mountpoint"
echo "== sorvexfs query $mountpoint kernel module"
"$sorvexfs" query "$mountpoint" kernel module | tee "$work/hits"
echo "== the search folder and the attributes of its first bookmark"
ls -la "$mountpoint"/kernel* | head -n 12
first=$(head -n 1 "$work/hits")
[ -n "$first" ] && getfattr -d "$first"
echo "== unmounting"
fusermount3 -u "$mountpoint"
