#!/bin/bash
# ./run demo's steps (packaging/demo.sh) from this build: with a working
# search service on a free port it mounts, finds the hits and leaves nothing
# behind; with a service that does not answer as ours does it stops before
# mounting and says why, with the service's log. Exit 77: no FUSE here.
set -euo pipefail
demo=$(dirname "$0")/demo.sh
sorvexfs=$1 searchd=$2 corpus=$3

[ -c /dev/fuse ] && [ -w /dev/fuse ] || { echo "skipped: no usable /dev/fuse"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0
"$demo" "$sorvexfs" "$searchd" "$corpus" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "the demo failed ($status): $(cat "$work/err")"
grep -Eq '^== serving them on 127\.0\.0\.1:[0-9]+ \(a free port\)$' "$work/out" ||
	fail "no free port named: $(cat "$work/out")"
grep -q '/kernel module/Writing kernel modules$' "$work/out" ||
	fail "no hit shown: $(cat "$work/out")"
mountpoint=$(sed -n 's/^== mounting sorvexfs on //p' "$work/out")
[ -n "$mountpoint" ] && [ ! -e "$mountpoint" ] || fail "left behind: '$mountpoint'"
! grep -q " $mountpoint " /proc/self/mounts || fail "still mounted: $mountpoint"

# Stand-ins for the service: one that cannot start, one that names a port
# where nothing answers.
cat >"$work/searchd" <<'FAKE'
#!/bin/bash
[ "$1" = serve ] || exit 0
case $DEMO_SERVICE in
ends) echo "serve: this service ends at once" >&2; exit 1 ;;
silent) echo "serving nothing at http://127.0.0.1:1/" >&2; exec sleep 60 ;;
esac
FAKE
chmod +x "$work/searchd"
for service in ends silent; do
	status=0
	DEMO_SERVICE=$service "$demo" "$sorvexfs" "$work/searchd" "$corpus" \
		>"$work/out" 2>"$work/err" || status=$?
	[ "$status" -eq 1 ] || fail "$service: exit $status, not 1"
	grep -q '^demo: the search service does not answer; its log:$' "$work/err" ||
		fail "$service: said $(cat "$work/err")"
	grep -q 'serv' "$work/err" || fail "$service: no log shown: $(cat "$work/err")"
	! grep -q '^== mounting' "$work/out" || fail "$service: mounted all the same"
done
exit $((failures > 0))
