# The search service's own speed, sourced by run_benchmarks.sh and using its
# row, stats, hyperfine and process helpers: /search requests per second at
# 1, 4 and 16 clients (ab, HTTP/1.0, one request per connection) beside the
# same libmicrohttpd set-up answering every request with the saved bytes of
# that very results page, the same at 16 clients for a page of 1000 hits, the
# socket read errors 16 clients (wrk, HTTP/1.1) see, which must be none, and
# the latency of a 1000-hit page beside Xapian's quest printing the same 1000
# hits of the same index.
serve_bench_documents=5000
serve_bench_seconds=3      # per ab run
serve_bench_words="river stone"

# JSON lines of $1 documents: each a few sentences of words from a small
# vocabulary, most holding the benchmark's words, so a search finds thousands.
serve_bench_corpus() {  # count
	awk -v n="$1" 'BEGIN {
		split("river stone light water forest paper kernel module garden window " \
			"silver market engine valley winter summer letter orange bridge cloud " \
			"thunder pocket candle harbor meadow signal planet rocket violin marble", v, " ")
		srand(16)
		for (i = 1; i <= n; i++) {
			text = ""
			for (w = 0; w < 80; w++) text = text v[int(rand() * 30) + 1] (w % 12 == 11 ? ". " : " ")
			printf "{\"url\":\"https://bench.example/doc/%d\",\"title\":\"Document %d about %s %s\",\"text\":\"%s\"}\n",
				i, i, v[int(rand() * 30) + 1], v[int(rand() * 30) + 1], text
		}
	}'
}

# Requests per second of one ab run: $1 clients at URL $2.
serve_bench_rps() {
	ab -q -r -t "$serve_bench_seconds" -n 10000000 -c "$1" "$2" 2>/dev/null |
		awk '/^Requests per second:/ { print $4 }'
}

# "ERRORS ANSWERS": the socket read errors wrk saw over a run of $1 clients
# at URL $2, and the answers it read.
serve_bench_read_errors() {
	wrk -t4 -c"$1" -d"${serve_bench_seconds}s" "$2" 2>/dev/null | awk '
		/ requests in / { answers = $1 }
		/Socket errors:/ { gsub(",", ""); errors = $6 }
		END { print errors + 0, answers + 0 }'
}

# One row of a figure that must be zero: $1 label, $2 "ERRORS ANSWERS" of
# ours, $3 of the peer.
serve_bench_zero_row() {
	local ours=${2%% *} answers=${2##* } peer=${3%% *} verdict=MISSED
	[ "$ours" -eq 0 ] && [ "$answers" -ge 1000 ] && verdict=met
	row "$1 ($answers answers)" "errors" "$ours $ours $ours" "$peer $peer $peer" "-" \
		"0 over >= 1000 answers" "$verdict"
}

run_serve_bench() {
	command -v ab >/dev/null || { echo "run_benchmarks: ab is missing" >&2; exit 1; }
	command -v wrk >/dev/null || { echo "run_benchmarks: wrk is missing" >&2; exit 1; }
	local index=$work/serve-index log=$work/serve-bench.log threads
	threads=$(nproc)
	serve_bench_corpus "$serve_bench_documents" >"$work/serve-corpus.jsonl"
	"$searchd" index --index "$index" "$work/serve-corpus.jsonl" >/dev/null 2>&1
	# At the default log level: one access line per request, as served.
	"$searchd" serve --listen 127.0.0.1:0 --index "$index" --threads "$threads" 2>"$log" &
	local service=$!
	started+=("$service")
	wait_until grep -q 'at http://127.0.0.1:' "$log"
	local service_port
	service_port=$(sed -n 's|.*at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")
	local words=${serve_bench_words// /+}
	local url="http://127.0.0.1:$service_port/search?hl=en&ie=UTF-8&oe=UTF-8&num=50&q=$words"
	curl -s -o "$work/saved.html" "$url"
	grep -q '>Results <b>1</b> - <b>50</b>' "$work/saved.html" ||
		{ echo "run_benchmarks: the service's page holds no 50 hits" >&2; exit 1; }
	"$build/bench/saved_page_server" "$work/saved.html" "$threads" >"$work/saved.port" &
	local peer_server=$!
	started+=("$peer_server")
	wait_until grep -q '^port ' "$work/saved.port"
	local peer_url="http://127.0.0.1:$(awk '{ print $2 }' "$work/saved.port")/search"

	local clients round ours peer r target verdict
	for clients in 1 4 16; do
		echo "== /search num=50 at $clients clients beside the saved page ($rounds rounds of ${serve_bench_seconds} s)" >&2
		: >"$work/rps.ours"
		: >"$work/rps.peer"
		for ((round = 0; round < rounds; round++)); do
			serve_bench_rps "$clients" "$url" >>"$work/rps.ours"
			serve_bench_rps "$clients" "$peer_url" >>"$work/rps.peer"
		done
		ours=$(stats <"$work/rps.ours")
		peer=$(stats <"$work/rps.peer")
		r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
		target="-" verdict="-"
		if [ "$clients" -eq 16 ]; then
			target=">= 1/2 of the saved page"
			verdict=$(at_least "$r" 0.5)
		fi
		row "/search num=50, $clients clients vs saved page (mhd)" "req/s" "$ours" "$peer" \
			"$(inverse "$r")" "$target" "$verdict"
	done

	echo "== read errors of 16 clients at num=50 (wrk, ${serve_bench_seconds} s each)" >&2
	serve_bench_zero_row "/search num=50, 16 clients: socket read errors" \
		"$(serve_bench_read_errors 16 "$url")" "$(serve_bench_read_errors 16 "$peer_url")"

	# The same beside the saved page of a thousand hits.
	local big16="http://127.0.0.1:$service_port/search?hl=en&ie=UTF-8&oe=UTF-8&num=1000&q=$words"
	curl -s -o "$work/saved-1000.html" "$big16"
	grep -q '>Results <b>1</b> - <b>1000</b>' "$work/saved-1000.html" ||
		{ echo "run_benchmarks: the service's page holds no 1000 hits" >&2; exit 1; }
	"$build/bench/saved_page_server" "$work/saved-1000.html" "$threads" >"$work/saved-1000.port" &
	local big_peer_server=$!
	started+=("$big_peer_server")
	wait_until grep -q '^port ' "$work/saved-1000.port"
	local big_peer_url="http://127.0.0.1:$(awk '{ print $2 }' "$work/saved-1000.port")/search"
	echo "== /search num=1000 at 16 clients beside the saved page ($rounds rounds of ${serve_bench_seconds} s)" >&2
	: >"$work/rps.ours"
	: >"$work/rps.peer"
	for ((round = 0; round < rounds; round++)); do
		serve_bench_rps 16 "$big16" >>"$work/rps.ours"
		serve_bench_rps 16 "$big_peer_url" >>"$work/rps.peer"
	done
	ours=$(stats <"$work/rps.ours")
	peer=$(stats <"$work/rps.peer")
	r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
	row "/search num=1000, 16 clients vs saved page (mhd)" "req/s" "$ours" "$peer" \
		"$(inverse "$r")" ">= 1/4 of the saved page" "$(at_least "$r" 0.25)"
	kill "$big_peer_server"
	reap "$big_peer_server"

	# At 10 runs this row's medians moved by about 2 ms from one run of the
	# script to the next, more than the target's margin: it takes at least
	# 30 runs of each command, whatever RUNS says, timed in turn.
	local big_runs=$((runs > 30 ? runs : 30))
	echo "== /search num=1000 beside quest -m 1000 ($big_runs runs)" >&2
	local big="http://127.0.0.1:$service_port/search?hl=en&num=1000&q=$words"
	interleaved_hyperfine "$work/serve-1000.json" "$big_runs" \
		"curl -s -o /dev/null $big" "quest -d $index -m 1000 '$serve_bench_words'"
	ours=$(hyperfine_ms "$work/serve-1000.json" 0)
	peer=$(hyperfine_ms "$work/serve-1000.json" 1)
	r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
	row "/search num=1000 (curl) vs quest -m 1000" "ms" "$ours" "$peer" "$r" "<= 1.5 x quest" \
		"$(at_most "$r" 1.5)"
	kill "$service" "$peer_server"
	reap "$service"
	reap "$peer_server"
}
