# The search service's own speed, sourced by run_benchmarks.sh and using its
# row, stats, hyperfine and process helpers: /search requests per second at
# 1, 4 and 16 clients (ab, HTTP/1.0, one request per connection) beside the
# same libmicrohttpd set-up answering every request with the saved bytes of
# that very results page, the same at 16 clients for a page of 1000 hits, the
# socket read errors 16 clients (wrk, HTTP/1.1) see, which must be none, the
# peak resident size of a fresh service while 3000 connections ask for the
# 1000-hit page at once beside the saved page's server under the same crowd,
# and the latency of a 1000-hit page beside Xapian's quest printing the same
# 1000 hits of the same index.
serve_bench_documents=5000
serve_bench_seconds=3      # per ab run
serve_bench_words="river stone"
serve_bench_crowd=3000
# Loopback addresses the crowd comes from: fewer connections from each than
# an address may hold waiting for their answers.
serve_bench_crowd_addresses=100
# How long the crowd waits before it reads: the service meanwhile holds what
# the sockets did not take, within its idle timeout of 10 s.
serve_bench_crowd_pause_ms=3000
serve_bench_crowd_target_mb=500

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

# Starts a service of the index $1 with the further options given, on
# $threads threads, at the default log level: one access line per request,
# as served. Sets service_pid and service_port.
serve_bench_service() {  # index, options...
	local log=$work/serve-bench.$((++serve_bench_services)).log
	"$searchd" serve --listen 127.0.0.1:0 --index "$1" --threads "$threads" "${@:2}" 2>"$log" &
	service_pid=$!
	started+=("$service_pid")
	service_port=$(served_port "$log")
}
serve_bench_services=0

# Saves the service's page of $1 hits (from URL $2) and serves it with the
# saved page server on $threads threads; sets saved_pid and saved_port.
serve_bench_saved_page() {  # hits, url
	local page=$work/saved-$1.html
	curl -s -o "$page" "$2"
	grep -q ">Results <b>1</b> - <b>$1</b>" "$page" ||
		{ echo "run_benchmarks: the service's page holds no $1 hits" >&2; exit 1; }
	"$build/bench/saved_page_server" "$page" "$threads" >"$work/saved-$1.port" &
	saved_pid=$!
	started+=("$saved_pid")
	wait_until grep -q '^port ' "$work/saved-$1.port"
	saved_port=$(awk '{ print $2 }' "$work/saved-$1.port")
}

# One row of requests per second, $rounds ab runs of $2 clients at each of
# URL $3 and the peer's $4 in turn; $5 the least ratio ("-": none).
serve_bench_rps_row() {  # label, clients, url, peer url, least ratio
	local round ours peer r target="-" verdict="-"
	echo "== $1 ($rounds rounds of ${serve_bench_seconds} s)" >&2
	: >"$work/rps.ours"
	: >"$work/rps.peer"
	for ((round = 0; round < rounds; round++)); do
		serve_bench_rps "$2" "$3" >>"$work/rps.ours"
		serve_bench_rps "$2" "$4" >>"$work/rps.peer"
	done
	ours=$(stats <"$work/rps.ours")
	peer=$(stats <"$work/rps.peer")
	r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
	if [ "$5" != - ]; then
		target=">= $(inverse "$5") of the saved page"
		verdict=$(at_least "$r" "$5")
	fi
	row "$1" "req/s" "$ours" "$peer" "$(inverse "$r")" "$target" "$verdict"
}

# Peak RSS in MB of process $1 once the crowd has asked for $3 at port $2;
# fails the run when not every answer came whole.
serve_bench_crowd_peak_mb() {  # pid, port, target
	local answers
	answers=$("$build/bench/connection_crowd" "$2" "$3" "$serve_bench_crowd" \
		"$serve_bench_crowd_addresses" "$serve_bench_crowd_pause_ms" | awk '{ print $2 }')
	[ "$answers" -eq "$serve_bench_crowd" ] ||
		{ echo "run_benchmarks: $answers of $serve_bench_crowd crowd answers came whole" >&2; exit 1; }
	awk '/^VmHWM:/ { printf "%.0f\n", $2 / 1024 }' "/proc/$1/status"
}

# The crowd at a fresh service of index $1 asking for $2, so that the peak is
# the crowd's, and at the saved page's server, pid $3 at port $4.
serve_bench_crowd_row() {  # index, target, saved page server's pid and port
	local ours peer service_pid service_port
	echo "== peak RSS, $serve_bench_crowd connections at once asking for 1000 hits" >&2
	serve_bench_service "$1"
	ours=$(serve_bench_crowd_peak_mb "$service_pid" "$service_port" "$2")
	peer=$(serve_bench_crowd_peak_mb "$3" "$4" /search)
	kill "$service_pid"
	reap "$service_pid"
	row "peak RSS, $serve_bench_crowd connections at num=1000 vs saved page" "MB" \
		"$ours $ours $ours" "$peer $peer $peer" "$(ratio "$ours" "$peer")" \
		"<= $serve_bench_crowd_target_mb MB" "$(at_most "$ours" "$serve_bench_crowd_target_mb")"
}

run_serve_bench() {
	command -v ab >/dev/null || { echo "run_benchmarks: ab is missing" >&2; exit 1; }
	command -v wrk >/dev/null || { echo "run_benchmarks: wrk is missing" >&2; exit 1; }
	local index=$work/serve-index threads service_pid service_port saved_pid saved_port
	threads=$(nproc)
	serve_bench_corpus "$serve_bench_documents" >"$work/serve-corpus.jsonl"
	"$searchd" index --index "$index" "$work/serve-corpus.jsonl" >/dev/null 2>&1
	serve_bench_service "$index"
	local service=$service_pid
	local path="/search?hl=en&ie=UTF-8&oe=UTF-8&q=${serve_bench_words// /+}"
	local url="http://127.0.0.1:$service_port$path&num=50"
	serve_bench_saved_page 50 "$url"
	local peer_server=$saved_pid peer_url="http://127.0.0.1:$saved_port/search" clients least
	for clients in 1 4 16; do
		least=-
		[ "$clients" -eq 16 ] && least=0.5
		serve_bench_rps_row "/search num=50, $clients clients vs saved page (mhd)" "$clients" \
			"$url" "$peer_url" "$least"
	done

	echo "== read errors of 16 clients at num=50 (wrk, ${serve_bench_seconds} s each)" >&2
	serve_bench_zero_row "/search num=50, 16 clients: socket read errors" \
		"$(serve_bench_read_errors 16 "$url")" "$(serve_bench_read_errors 16 "$peer_url")"

	# The same beside the saved page of a thousand hits, which the service
	# keeps after the first request; and a service that keeps no page,
	# whose every answer is searched and made anew.
	local big="http://127.0.0.1:$service_port$path&num=1000"
	serve_bench_saved_page 1000 "$big"
	local big_peer_url="http://127.0.0.1:$saved_port/search"
	serve_bench_rps_row "/search num=1000, 16 clients vs saved page (mhd)" 16 "$big" \
		"$big_peer_url" 0.25
	serve_bench_crowd_row "$index" "$path&num=1000" "$saved_pid" "$saved_port"
	serve_bench_service "$index" --page-cache 0
	local uncached=$service_pid
	big="http://127.0.0.1:$service_port$path&num=1000"
	serve_bench_rps_row "  the same, no page kept (--page-cache 0)" 16 "$big" "$big_peer_url" -
	kill "$saved_pid"
	reap "$saved_pid"

	# At 10 runs this row's medians moved by about 2 ms from one run of the
	# script to the next, more than the target's margin: it takes at least
	# 30 runs of each command, whatever RUNS says, timed in turn. The page
	# is searched anew for each run, as quest searches.
	local big_runs=$((runs > 30 ? runs : 30)) ours peer r
	echo "== /search num=1000 beside quest -m 1000 ($big_runs runs)" >&2
	big="http://127.0.0.1:$service_port/search?hl=en&num=1000&q=${serve_bench_words// /+}"
	interleaved_hyperfine "$work/serve-1000.json" "$big_runs" \
		"curl -s -o /dev/null $big" "quest -d $index -m 1000 '$serve_bench_words'"
	ours=$(hyperfine_ms "$work/serve-1000.json" 0)
	peer=$(hyperfine_ms "$work/serve-1000.json" 1)
	r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
	row "/search num=1000 (curl, no page kept) vs quest -m 1000" "ms" "$ours" "$peer" "$r" \
		"<= 1.5 x quest" "$(at_most "$r" 1.5)"
	kill "$service" "$uncached" "$peer_server"
	reap "$service"
	reap "$uncached"
	reap "$peer_server"
}
