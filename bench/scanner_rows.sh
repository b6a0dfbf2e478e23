# The scanner's rows of ./run bench: pages of 10, 100 and 1000 hits rendered by
# the search service's own page code, each parsed beside one memmem pass over
# the same bytes in the same repetition, and the same pages parsed by a plain
# find()-based parse of the same markers, and the 1000-hit page scanned taking
# excerpts beside the same scan without. Sourced by run_benchmarks.sh, whose
# helpers it uses.
#
# The targets are judged with the C library's heap keeping the memory it is
# given back, as a kernel heap keeps its pages. As the library leaves it, the
# heap hands the records' 3.4 MB back after each parse and the next parse
# takes a page fault for every page of its records again: those rows show the
# figures too, but what they measure is mostly the machine's page faults (the
# same for the find()-based parse), so they carry no verdict.

scanner_service_pages=(10 100 1000)
scanner_service_target=12  # on the largest page, the parse may take at most this many memmem passes

# The ratio of parse to memmem speed per repetition, each parse beside its own
# memmem pass: the median of those ratios.
scanner_memmem_ratio() {  # json name
	jq -r --arg n "$2" '.benchmarks[] | select(.run_type == "iteration"
		and .name == $n) | .["parse_MB/s"] / .["memmem_MB/s"]' "$1" | stats | awk '{ print $2 }'
}

run_scanner_service_rows() {  # label, GLIBC_TUNABLES value (the targets' run) or empty
	local json="$work/scanner_service.json" hits name find_name parse memm found r target verdict
	echo "== scanner_bench, service pages$1 ($rounds repetitions)" >&2
	GLIBC_TUNABLES=$2 "$scanner_bench" --benchmark_filter="^(scan|find)_service_page/" \
		--benchmark_repetitions="$rounds" --benchmark_out_format=json \
		--benchmark_out="$json" >/dev/null 2>&1
	for hits in "${scanner_service_pages[@]}"; do
		name="scan_service_page/$hits/manual_time"
		find_name="find_service_page/$hits/manual_time"
		parse=$(bench_values "$json" "$name" "parse_MB/s" | stats)
		memm=$(bench_values "$json" "$name" "memmem_MB/s" | stats)
		found=$(bench_values "$json" "$find_name" "parse_MB/s" | stats)
		r=$(scanner_memmem_ratio "$json" "$name")
		target="-" verdict="-"
		if [ -n "$2" ] && [ "$hits" = "${scanner_service_pages[-1]}" ]; then
			target=">= 1/$scanner_service_target"
			verdict=$(at_least "$r" "$(awk -v t="$scanner_service_target" 'BEGIN { print 1 / t }')")
		fi
		row "scanner, $hits-hit service page$1 vs memmem" "MB/s" "$parse" "$memm" \
			"$(inverse "$r")" "$target" "$verdict"
		r=$(ratio "$(median_of "$parse")" "$(median_of "$found")")
		target="-" verdict="-"
		[ -n "$2" ] && target=">= 1" verdict=$(at_least "$r" 1)
		row "  same page vs find()-based parse" "MB/s" "$parse" "$found" "$r" "$target" \
			"$verdict"
	done
}

scanner_excerpts_target=1.2  # a scan taking excerpts may take at most this much longer

# The scan of the 1000-hit service page taking excerpts beside the same scan
# without, both in each iteration: the median of the repetitions' ratios.
run_scanner_excerpts_row() {  # GLIBC_TUNABLES value
	local json="$work/scanner_excerpts.json" name="excerpts_service_page/1000/manual_time" r
	echo "== scanner_bench, excerpts on and off ($rounds repetitions)" >&2
	GLIBC_TUNABLES=$1 "$scanner_bench" --benchmark_filter="^excerpts_service_page/" \
		--benchmark_repetitions="$rounds" --benchmark_out_format=json \
		--benchmark_out="$json" >/dev/null 2>&1
	r=$(bench_values "$json" "$name" "with/without" | stats | awk '{ print $2 }')
	row "scanner, 1000-hit service page, excerpts on vs off" "MB/s" \
		"$(bench_values "$json" "$name" "with_MB/s" | stats)" \
		"$(bench_values "$json" "$name" "without_MB/s" | stats)" "$(inverse "$(ratio 1 "$r")")" \
		"time <= $scanner_excerpts_target" "$(at_most "$r" "$scanner_excerpts_target")"
}
