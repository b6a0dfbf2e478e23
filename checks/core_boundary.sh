#!/usr/bin/env bash
# Fails when a file of the add-on (host/ support/ search/ fs/) includes the
# emulated host, a front end, the tests or a C++ standard library header: the
# add-on is freestanding and sees only the host interface and itself.
# Usage: checks/core_boundary.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
while IFS= read -r hit; do
	echo "core_boundary: $hit" >&2
	status=1
done < <(grep -rnE --include='*.cpp' --include='*.h' \
	'^[[:space:]]*#[[:space:]]*include[[:space:]]*("(emul|frontends|searchd|tests|bench|fuzz)/|<[^>.]*>)' \
	host support search fs || true)
[ "$status" -eq 0 ] && echo "the add-on includes only host/, itself and C headers"
exit "$status"
