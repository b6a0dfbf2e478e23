# The scanner's row of ./run bench: a 1000-hit page rendered by the search
# service's own page code, parsed beside one memmem pass over the same bytes in
# the same repetition. Sourced by run_benchmarks.sh, whose helpers it uses.

scanner_service_hits=1000
scanner_service_target=12  # the parse may take at most this many memmem passes

run_scanner_service_row() {
	local name="scan_service_page/$scanner_service_hits/manual_time" parse memm r
	echo "== scanner_bench, $scanner_service_hits-hit service page ($rounds repetitions)" >&2
	"$scanner_bench" --benchmark_filter="^scan_service_page/" \
		--benchmark_repetitions="$rounds" --benchmark_out_format=json \
		--benchmark_out="$work/scanner_service.json" >/dev/null 2>&1
	parse=$(bench_values "$work/scanner_service.json" "$name" "parse_MB/s" | stats)
	memm=$(bench_values "$work/scanner_service.json" "$name" "memmem_MB/s" | stats)
	# The ratio per repetition, each parse beside its own memmem pass.
	r=$(jq -r --arg n "$name" '.benchmarks[] | select(.run_type == "iteration"
		and .name == $n) | .["parse_MB/s"] / .["memmem_MB/s"]' \
		"$work/scanner_service.json" | stats | awk '{ print $2 }')
	row "scanner, $scanner_service_hits-hit service page vs memmem" "MB/s" "$parse" "$memm" \
		"$(inverse "$r")" ">= 1/$scanner_service_target" \
		"$(at_least "$r" "$(awk -v t="$scanner_service_target" 'BEGIN { print 1 / t }')")"
}
