#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each for a bounded time, then
# prints, per target, the executions, executions per second, corpus growth and
# every crash with the path of its reproducer. Exits 1 when any target failed.
#
#   fuzz/run_fuzzers.sh                       every target, 60 s each, one process
#   fuzz/run_fuzzers.sh -t 600 -j 8 settings  ten minutes, eight processes
#   build-fuzz/fuzz/settings_fuzz CRASH_FILE  replays one reproducer
#
# The corpus a run grows and the reproducers it writes stay under build-fuzz/;
# the seeds in fuzz/corpus/<target> are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=1
build=1
usage() {
	echo "usage: fuzz/run_fuzzers.sh [-t seconds per target] [-j processes] [-n: no build]" \
		"[target ...]" >&2
	exit 2
}
while getopts "t:j:nh" option; do
	case $option in
	t) seconds=$OPTARG ;;
	j) jobs=$OPTARG ;;
	n) build=0 ;;
	*) usage ;;
	esac
done
shift $((OPTIND - 1))

if [ "$build" -eq 1 ]; then
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j"$(nproc)" >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
	for binary in build-fuzz/fuzz/*_fuzz; do
		name=$(basename "$binary")
		targets+=("${name%_fuzz}")
	done
fi

# Sum of one libFuzzer statistic over the logs given.
sum_stat() {
	local stat=$1
	shift
	cat "$@" | sed -n "s/^stat::$stat: *//p" | awk '{ s += $1 } END { print s + 0 }'
}

failed=0
printf '%-14s %8s %14s %10s %8s  %s\n' target seconds executions "exec/s" corpus result
for target in "${targets[@]}"; do
	binary=$PWD/build-fuzz/fuzz/${target}_fuzz
	[ -x "$binary" ] || { echo "no fuzz target $target" >&2; exit 2; }
	work=$PWD/build-fuzz/fuzz-runs/$target
	mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"
	rm -f "$work"/logs/*.log
	options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
		-artifact_prefix="$work/artifacts/")
	# A target's own dictionary, else the one of its family (query_open: query).
	for dict in "fuzz/dict/$target.dict" "fuzz/dict/${target%%_*}.dict"; do
		if [ -f "$dict" ]; then
			options+=(-dict="$PWD/$dict")
			break
		fi
	done
	seeds=()
	[ -d "fuzz/corpus/$target" ] && seeds=("$PWD/fuzz/corpus/$target")
	# The scanner's seeds are the unit tests' own fixture pages.
	[ "$target" = parse_results ] && seeds+=("$PWD/tests/fixtures/pages")
	# The upstream reader's are the service's recorded answers.
	[ "$target" = upstream_feed ] && seeds+=("$PWD/searchd/tests/fixtures/upstream")
	before=$(find "$work/corpus" -type f | wc -l)
	if [ "$jobs" -gt 1 ]; then
		# Each process writes fuzz-N.log in the working directory.
		(cd "$work/logs" && "$binary" "${options[@]}" -jobs="$jobs" -workers="$jobs" \
			"$work/corpus" "${seeds[@]}" >/dev/null 2>&1) || true
	else
		"$binary" "${options[@]}" "$work/corpus" "${seeds[@]}" \
			>"$work/logs/fuzz-0.log" 2>&1 || true
	fi
	logs=("$work"/logs/*.log)
	executions=$(sum_stat number_of_executed_units "${logs[@]}")
	after=$(find "$work/corpus" -type f | wc -l)
	crashes=$(cat "${logs[@]}" | sed -n 's/.*Test unit written to \(.*\)$/\1/p' | sort -u)
	result=ok
	if [ -n "$crashes" ]; then
		result=FAILED
		failed=1
	fi
	printf '%-14s %8s %14s %10s %8s  %s\n' "$target" "$seconds" "$executions" \
		"$((executions / (seconds > 0 ? seconds : 1)))" "$before>$after" "$result"
	for crash in $crashes; do
		log=$(grep -l -F "$crash" "${logs[@]}" | head -n 1)
		reason=$(grep -m1 -E 'fuzz check failed|ERROR: |runtime error' "$log" || true)
		echo "    reproducer: $crash"
		echo "    ${reason:-see $log}"
	done
done
exit $failed
