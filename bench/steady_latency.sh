# Rows of ./run bench for the latency of each search with 16 clients at once at
# the steady state of a long-lived mount (its pool filled once, folders
# reclaimed as searches go): p99 beside p50 of a 50-hit search through the
# mount, and that p50 beside the p50 of the same clients over HTTP. Both sides
# are timed inside one long-lived process each (bench/search_latency: a stat
# of "?WORDS" per search, or one GET on a fresh connection), every search new
# to the volume. Sourced by run_benchmarks.sh, whose helpers it uses; starts
# its own sorvexfs-searchd and mount.

latency_clients=16
latency_hits=50
latency_words=600   # distinct words, each in latency_hits documents
latency_classes=20  # documents hold every word of their class: word w is in class w % 20
latency_fill=100    # searches that fill the pool of 5000 nodes once: 51 nodes each
latency_round=96    # searches a round, shared out among the clients
latency_p99_target=3
latency_http_target=1.5

# latency_hits * latency_classes documents; document d holds every word of its
# class d % latency_classes, so each word finds latency_hits of them.
latency_corpus() {
	local d w words
	for ((d = 0; d < latency_hits * latency_classes; d++)); do
		words=""
		for ((w = d % latency_classes; w < latency_words; w += latency_classes)); do
			words+=" latword$w"
		done
		printf '{"url":"http://latency.example/%d","title":"Latency document %d","text":"%s"}\n' \
			"$d" "$d" "$words"
	done
}

# It keeps no page: the HTTP clients ask for the words the mount asked for
# just before, which a kept page would answer without a search.
start_latency_searchd() {  # sets latency_port and latency_searchd_pid
	latency_corpus >"$work/latency.jsonl"
	"$searchd" index --index "$work/latency.index" "$work/latency.jsonl" >/dev/null 2>&1
	"$searchd" serve --listen 127.0.0.1:0 --index "$work/latency.index" --page-cache 0 \
		2>"$work/latency.searchd.log" &
	latency_searchd_pid=$!
	started+=("$latency_searchd_pid")
	latency_port=$(served_port "$work/latency.searchd.log")
}

# The value at fraction q (0.5, 0.99) of the numbers on standard input.
percentile() {
	sort -g | awk -v q="$1" '{ v[NR] = $1 } END {
		i = int(q * NR); if (i < q * NR) i++; if (i < 1) i = 1; print v[i] }'
}

run_steady_latency_rows() {
	local saved_port=${port:-} mnt=$work/latency round first p50 p99 http_p50 r
	start_latency_searchd
	port=$latency_port  # the port mount_volume reads
	echo "== latency at the steady state, $latency_clients clients ($rounds rounds)" >&2
	mount_volume "$mnt" ""
	"$search_latency" mount "$mnt" "$latency_clients" latword 0 "$latency_fill" >/dev/null ||
		{ echo "run_benchmarks: a search filling the pool failed" >&2; exit 1; }
	: >"$work/latency_mount" && : >"$work/latency_http"
	for ((round = 0; round < rounds; round++)); do
		first=$((latency_fill + round * latency_round))
		"$search_latency" mount "$mnt" "$latency_clients" latword "$first" "$latency_round" \
			>>"$work/latency_mount" ||
			{ echo "run_benchmarks: a search through the mount failed" >&2; exit 1; }
		"$search_latency" http "$port" "$latency_hits" "$latency_clients" latword "$first" \
			"$latency_round" >>"$work/latency_http" ||
			{ echo "run_benchmarks: a search over HTTP failed" >&2; exit 1; }
	done
	local last=latword$((first + latency_round - 1)) listed
	listed=$(find "$mnt/$last" -mindepth 1 -maxdepth 1 | wc -l)
	[ "$listed" -eq "$latency_hits" ] ||
		{ echo "run_benchmarks: the last folder holds $listed bookmarks" >&2; exit 1; }
	unmount_volume "$mnt" "$mount_pid"
	kill "$latency_searchd_pid" 2>/dev/null || true
	reap "$latency_searchd_pid"
	port=$saved_port

	p50=$(percentile 0.5 <"$work/latency_mount")
	p99=$(percentile 0.99 <"$work/latency_mount")
	http_p50=$(percentile 0.5 <"$work/latency_http")
	r=$(ratio "$p99" "$p50")
	# The p99 stands as the subject, the p50 as its peer.
	row "p99 vs p50, $latency_hits-hit search, $latency_clients clients, steady" "ms" \
		"$p99 $p99 $p99" "$p50 $p50 $p50" "$r" "p99 <= $latency_p99_target x p50" \
		"$(at_most "$r" "$latency_p99_target")"
	r=$(ratio "$p50" "$http_p50")
	row "  p50 via mount vs p50 over HTTP, same clients" "ms" "$(stats <"$work/latency_mount")" \
		"$(stats <"$work/latency_http")" "$r" "p50 <= $latency_http_target x HTTP's" \
		"$(at_most "$r" "$latency_http_target")"
}
