# Rows of ./run bench for what a search folder costs through the mount as it
# grows: numbered names (one shared title beside distinct ones), listing in a
# crowded volume, repeated searches of many hits beside few, a cold search
# beside its own HTTP exchange, and the mount's CPU per bookmark; at the
# steady state, a cold search that reclaims beside one that need not and
# beside its HTTP exchange, and the mount's CPU for each, the reclaiming
# included. Sourced by
# run_benchmarks.sh after its helpers; starts its own sorvexfs-searchd over a
# corpus made for these rows, and mounts of its own.

folder_costs_hits=1000
folder_costs_few=10
folder_costs_fills=3  # other 1000-bookmark folders in the crowded volume
folder_costs_warmup=18  # cold searches before the timed ones

# Every distinct document also holds the fill words, so each fill word's
# search makes another folder of 1000 bookmarks. The documents of one shared
# title match them byte for byte in length (title, URL, words), so that both
# pages are as long and the two cold searches differ in the names alone.
folder_costs_corpus() {
	local i fills="" pads="" f
	for ((f = 1; f <= folder_costs_fills; f++)); do
		fills+=" perffill$f"
		pads+=" perfpads$f"
	done
	for ((i = 1; i <= folder_costs_hits; i++)); do
		printf '{"url":"http://unique.example/%d","title":"Distinct %07d","text":"perfdistinct%s %d"}\n' \
			"$i" "$i" "$fills" "$i"
		printf '{"url":"http://shared.example/%d","title":"One title shared","text":"perfsameness%s %d"}\n' \
			"$i" "$pads" "$i"
	done
	for ((i = 1; i <= folder_costs_few; i++)); do
		printf '{"url":"http://few.example/%d","title":"Few document %d","text":"perffew %d"}\n' \
			"$i" "$i" "$i"
	done
}

folder_costs_searchd() {  # sets folder_costs_port
	folder_costs_corpus >"$work/folder_costs.jsonl"
	"$searchd" index --index "$work/folder_costs.index" "$work/folder_costs.jsonl" >/dev/null 2>&1
	"$searchd" serve --listen 127.0.0.1:0 --index "$work/folder_costs.index" \
		2>"$work/folder_costs.searchd.log" &
	started+=($!)
	folder_costs_port=$(served_port "$work/folder_costs.searchd.log")
}

# Nanoseconds of CPU the process has used, over all its threads.
process_cpu_ns() {
	cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

ms_between() {  # nanoseconds after, nanoseconds before
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", (a - b) / 1e6 }'
}

# A script for hyperfine's --prepare: searches the words anew, so that the timed
# command meets a folder just filled and not yet listed.
fresh_folder_script() {  # script path, mount point, words
	printf '#!/bin/sh\nrm -rf "%s/%s" && "%s" query "%s" "%s" >/dev/null\n' \
		"$2" "$3" "$sorvexfs" "$2" "$3" >"$1"
	chmod +x "$1"
}

# Times two commands in turn and adds the row of the first beside the second.
paired_row() {  # figure, target, limit, then hyperfine's arguments
	local figure=$1 target=$2 limit=$3 json=$work/costs_pair.json subject peer r
	shift 3
	interleaved_hyperfine "$json" "$runs" "$@"
	subject=$(hyperfine_ms "$json" 0)
	peer=$(hyperfine_ms "$json" 1)
	r=$(ratio "$(median_of "$subject")" "$(median_of "$peer")")
	row "$figure" "ms" "$subject" "$peer" "$r" "$target" "$(at_most "$r" "$limit")"
}

run_folder_costs() {
	local port small=$work/costs_small big=$work/costs_big small_pid big_pid f r
	folder_costs_searchd
	port=$folder_costs_port  # the port mount_volume reads
	echo "== folder costs: sorvexfs-searchd on 127.0.0.1:$port ($runs runs)" >&2
	mount_volume "$small" "max_results $folder_costs_hits
"
	small_pid=$mount_pid
	mount_volume "$big" "max_results $folder_costs_hits
"
	big_pid=$mount_pid
	for ((f = 1; f <= folder_costs_fills; f++)); do
		"$sorvexfs" query "$big" "perffill$f" >/dev/null
	done
	"$sorvexfs" query "$big" perfdistinct >/dev/null  # as it stands between listings

	# Cold searches through a lookup of "?WORDS" made by this shell itself, so
	# that no process start is timed; beside each, the same HTTP exchange timed
	# by curl, and the mount's CPU over the search.
	local url="http://127.0.0.1:$port/search?hl=en&ie=UTF-8&oe=UTF-8&num=$folder_costs_hits&q=perfdistinct"
	local i before after
	: >"$work/costs_shared"
	: >"$work/costs_distinct"
	: >"$work/costs_http"
	: >"$work/costs_cpu"
	# Warm-up: each thread of the mount's search pool (16) grows a heap of its
	# own at its first search; the figures are of a mount past that.
	for ((i = -folder_costs_warmup; i < runs; i++)); do
		rm -rf "$small/perfsameness" "$small/perfdistinct"
		sleep 0.05  # as before the other search: each starts on a quiet mount
		timed_lookup_ms "$small/?perfsameness" >>"$work/costs_shared"
		curl -s -o /dev/null -w '%{time_total}\n' "$url" |
			awk '{ print $1 * 1000 }' >>"$work/costs_http"
		sleep 0.05  # the notifier's work for the removals is not the search's
		before=$(process_cpu_ns "$small_pid")
		timed_lookup_ms "$small/?perfdistinct" >>"$work/costs_distinct"
		after=$(process_cpu_ns "$small_pid")
		awk -v a="$after" -v b="$before" -v n="$folder_costs_hits" \
			'BEGIN { printf "%.3f\n", (a - b) / n / 1000 }' >>"$work/costs_cpu"
	done
	local shared distinct http cpu
	shared=$(tail -n "$runs" "$work/costs_shared" | stats)
	distinct=$(tail -n "$runs" "$work/costs_distinct" | stats)
	http=$(tail -n "$runs" "$work/costs_http" | stats)
	cpu=$(tail -n "$runs" "$work/costs_cpu" | stats)
	r=$(ratio "$(median_of "$shared")" "$(median_of "$distinct")")
	row "cold, $folder_costs_hits hits of one title vs distinct titles" "ms" "$shared" "$distinct" \
		"$r" "<= 1.2 x distinct" "$(at_most "$r" 1.2)"
	r=$(ratio "$(median_of "$distinct")" "$(median_of "$http")")
	row "cold, $folder_costs_hits hits vs its HTTP exchange, sparse" "ms" "$distinct" "$http" "$r" \
		"(1.1 retired)" "-"
	row "mount CPU per bookmark, cold $folder_costs_hits-hit search" "us" "$cpu" "4 4 4" \
		"$(ratio "$(median_of "$cpu")" 4)" "<= 4 us (peer: the target)" \
		"$(at_most "$(median_of "$cpu")" 4)"
	rm -rf "$small/perfsameness"  # the sparse volume holds the one folder only
	local small_nodes big_nodes
	small_nodes=$(nodes_in_use "$small")
	big_nodes=$(nodes_in_use "$big")

	# Listing a folder just filled, the kernel knowing none of its entries.
	fresh_folder_script "$work/costs_fresh_small" "$small" perfdistinct
	fresh_folder_script "$work/costs_fresh_big" "$big" perfdistinct
	paired_row "find -type f, fresh folder, $big_nodes vs $small_nodes nodes" \
		"<= 1.2 x fewer nodes" 1.2 \
		--prepare "$work/costs_fresh_big" "find $big/perfdistinct -type f" \
		--prepare "$work/costs_fresh_small" "find $small/perfdistinct -type f"

	# Repeated searches within the reuse window: the folder is only listed.
	paired_row "repeated, $folder_costs_hits hits vs $folder_costs_few hits" "<= 1.3 x few hits" 1.3 \
		"$sorvexfs query $small perfdistinct" "$sorvexfs query $small perffew"

	unmount_volume "$big" "$big_pid"
	unmount_volume "$small" "$small_pid"
	run_reclaim_costs
}

# Cold searches of 1000 hits at the steady state: on a mount that holds three
# older folders of 1000 bookmarks, so that each search leaves too little room
# and a folder of 1000 bookmarks is reclaimed for the next one (the mount does
# that ahead of need, not on the search's path), beside the same search on a
# mount that never needs to reclaim, and beside its HTTP exchange. Both mounts
# search anew each time (--reuse 0); the sparse one has its folder removed
# before each search.
run_reclaim_costs() {
	local sparse=$work/costs_sparse full=$work/costs_full sparse_pid full_pid f i
	local url="http://127.0.0.1:$port/search?hl=en&ie=UTF-8&oe=UTF-8&num=$folder_costs_hits&q=perfdistinct"
	echo "== cold searches that reclaim beside ones that need not ($runs runs)" >&2
	mount_volume "$sparse" "max_results $folder_costs_hits
" --reuse 0
	sparse_pid=$mount_pid
	mount_volume "$full" "max_results $folder_costs_hits
" --reuse 0
	full_pid=$mount_pid
	for ((f = 1; f <= folder_costs_fills; f++)); do
		"$sorvexfs" query "$full" "perffill$f" >/dev/null
	done
	: >"$work/reclaim_sparse" && : >"$work/reclaim_full" && : >"$work/reclaim_http"
	: >"$work/reclaim_sparse_cpu" && : >"$work/reclaim_full_cpu"
	local sparse_cpu full_cpu last_full_cpu=""
	for ((i = -folder_costs_warmup; i < runs; i++)); do
		rm -rf "$sparse/perfdistinct"
		sleep 0.05  # as before the other search: each starts on a quiet mount
		sparse_cpu=$(process_cpu_ns "$sparse_pid")
		timed_lookup_ms "$sparse/?perfdistinct" >>"$work/reclaim_sparse"
		curl -s -o /dev/null -w '%{time_total}\n' "$url" |
			awk '{ print $1 * 1000 }' >>"$work/reclaim_http"
		sleep 0.05
		ms_between "$(process_cpu_ns "$sparse_pid")" "$sparse_cpu" >>"$work/reclaim_sparse_cpu"
		# The full mount's CPU from one search to the next: the search and the
		# reclaiming it sets off.
		full_cpu=$(process_cpu_ns "$full_pid")
		if [ -n "$last_full_cpu" ]; then
			ms_between "$full_cpu" "$last_full_cpu" >>"$work/reclaim_full_cpu"
		fi
		last_full_cpu=$full_cpu
		timed_lookup_ms "$full/?perfdistinct" >>"$work/reclaim_full"
	done
	sleep 0.1
	ms_between "$(process_cpu_ns "$full_pid")" "$last_full_cpu" >>"$work/reclaim_full_cpu"
	local nodes
	nodes=$(nodes_in_use "$full")
	[ "$nodes" -ge $((pool_capacity - 2 * (folder_costs_hits + 1))) ] ||
		{ echo "run_benchmarks: the full mount holds only $nodes nodes" >&2; exit 1; }
	local sparse_ms full_ms http_ms r
	sparse_ms=$(tail -n "$runs" "$work/reclaim_sparse" | stats)
	full_ms=$(tail -n "$runs" "$work/reclaim_full" | stats)
	http_ms=$(tail -n "$runs" "$work/reclaim_http" | stats)
	r=$(ratio "$(median_of "$full_ms")" "$(median_of "$sparse_ms")")
	row "cold, $folder_costs_hits hits, reclaiming 1000 vs need not" "ms" "$full_ms" "$sparse_ms" \
		"$r" "<= 1.1 x need not" "$(at_most "$r" 1.1)"
	r=$(ratio "$(median_of "$full_ms")" "$(median_of "$http_ms")")
	row "cold, $folder_costs_hits hits vs HTTP exchange, steady" "ms" "$full_ms" "$http_ms" "$r" \
		"<= 1.3 x curl time_total" "$(at_most "$r" 1.3)"
	local sparse_cpu_ms full_cpu_ms
	sparse_cpu_ms=$(tail -n "$runs" "$work/reclaim_sparse_cpu" | stats)
	full_cpu_ms=$(tail -n "$runs" "$work/reclaim_full_cpu" | stats)
	row "  mount CPU a search, reclaiming 1000 vs need not" "ms" "$full_cpu_ms" "$sparse_cpu_ms" \
		"$(ratio "$(median_of "$full_cpu_ms")" "$(median_of "$sparse_cpu_ms")")" "-" "-"
	unmount_volume "$full" "$full_pid"
	unmount_volume "$sparse" "$sparse_pid"
}
