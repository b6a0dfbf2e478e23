#!/usr/bin/env bash
# Fails when a C++ file of the tree is not in the house format (.clang-format at the top).
# Usage: checks/format.sh SOURCE_DIR
set -euo pipefail
cd "$1"
formatter=$(command -v clang-format-14 || command -v clang-format) || {
	echo "clang-format 14 is not installed (apt-get install clang-format-14)" >&2
	exit 1
}
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
"$formatter" --dry-run --Werror "${files[@]}"
echo "${#files[@]} files in the house format"
