#!/usr/bin/env bash
# Fails when a shipped program carries the testing build of the emulated host:
# a function declared in emul/testing/ or a live fault point of
# emul/fault_points.h among the symbols it defines. A program that defines
# none of them has no way to have a failure injected.
# Usage: checks/no_fault_points.sh SOURCE_DIR PROGRAM...
set -euo pipefail
source_dir=$1
shift
mapfile -t names < <(cat "$source_dir"/emul/testing/*.h "$source_dir"/emul/fault_points.h |
	grep -oE '^[a-z_0-9]+[ *]+[a-z_0-9]+\(' | grep -oE '[a-z_0-9]+\($' | tr -d '(' | sort -u)
[ "${#names[@]}" -gt 0 ] || { echo "no_fault_points: no names found in emul/testing/" >&2; exit 1; }
status=0
for program in "$@"; do
	defined=$(nm -C --defined-only "$program" | sed -E 's/^[0-9a-f]* +. //; s/\(.*//')
	for name in "${names[@]}"; do
		if grep -qxF "$name" <<<"$defined"; then
			echo "no_fault_points: $program defines $name" >&2
			status=1
		fi
	done
done
[ "$status" -eq 0 ] && echo "${#names[@]} fault-point names, none in $*"
exit "$status"
