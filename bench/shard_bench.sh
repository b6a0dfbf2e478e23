# Remote shards beside one local index of the same documents, sourced by
# run_benchmarks.sh and using its row, stats, hyperfine and process
# helpers and serve_bench.sh's corpus. Everything runs in network
# namespaces of its own (searchd/tests/cross_host/hosts.sh): the services,
# the clients and the loopback shards in one host, and four delayed shard
# hosts, each link 0.25 ms slower each way (0.5 ms more a round trip), each
# shard there with a second copy on a host of its own. Rows: /search at
# num=50 and num=1000 with 1 client (latency) and 16 clients (requests a
# second), 2 and 4 shards on loopback and 4 over the delayed links, each
# against the local index; the processor time a search of 16 clients takes,
# 4 loopback shards against the local index; and the searches that fail
# while one copy of a shard is cut off (nftables) under 16 clients.
shard_bench_documents=100000
shard_bench_seconds=3      # per ab run
shard_bench_words="river+stone"
shard_bench_delay_ms=0.25  # each way

# Answers of 200 a second of one ab run: $1 clients at URL $2, from the
# service host. Another answer (a quick 503 while a shard is passed over)
# is no search served: it is left out, and said.
shard_bench_rps() {
	hosts_run svc ab -q -r -t "$shard_bench_seconds" -n 10000000 -c "$1" "$2" 2>/dev/null |
		awk -v url="$2" '/^Complete requests:/ { done = $3 }
			/^Non-2xx responses:/ { other = $3 }
			/^Time taken for tests:/ { seconds = $5 }
			END {
				if (other > 0)
					printf "run_benchmarks: %d answers other than 200 from %s\n", other, url > "/dev/stderr"
				if (seconds > 0)
					printf "%.2f\n", (done - other) / seconds
			}'
}

# Processor time so far, in clock ticks, of the sessions named (each
# process of a session started by hosts_start, and the children it ended).
shard_bench_ticks() {
	local groups="" name
	for name in "$@"; do groups+=" $(cat "$hosts_dir/$name.pid")"; done
	# A process may end between the listing and the read.
	{ cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v groups="$groups" '
		BEGIN { n = split(groups, g, " "); for (i = 1; i <= n; i++) want[g[i]] = 1 }
		{ sub(/.*\) /, ""); if ($3 in want) ticks += $12 + $13 + $14 + $15 }
		END { print ticks + 0 }'
}

# Milliseconds of processor time an answer of 200 took over one ab run of
# 16 clients at URL $1, summed over the sessions named after it. Unlike
# requests a second, this holds while other programs load the machine: the
# scheduler shares the cores by task, and the shard servers are many more
# tasks than one service.
shard_bench_cpu_ms() {
	local url=$1 before after report
	shift
	before=$(shard_bench_ticks "$@")
	report=$(hosts_run svc ab -q -r -t "$shard_bench_seconds" -n 10000000 -c 16 "$url" 2>/dev/null)
	after=$(shard_bench_ticks "$@")
	awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
		/^Complete requests:/ { done = $3 }
		/^Non-2xx responses:/ { other = $3 }
		END { if (done > other) printf "%.3f\n", ticks * 1000 / hz / (done - other) }' <<<"$report"
}

# Builds `count` shards of the corpus at $work/shards-COUNT-I, side by side.
shard_bench_build() {  # count
	local i builds=()
	for ((i = 1; i <= $1; i++)); do
		"$searchd" index --index "$work/shards-$1-$i" --shard "$i/$1" \
			"$work/shard-corpus.jsonl" >/dev/null 2>&1 &
		builds+=($!)
	done
	for i in "${builds[@]}"; do wait "$i"; done
}

# A service on the service host at 127.0.0.1:PORT for INDEX, once it answers.
# It keeps no page, so one index searches every time, as shards always do.
shard_bench_serve() {  # name, port, index
	hosts_start svc "$1" "$searchd" serve --listen "127.0.0.1:$2" --index "$3" \
		--page-cache 0 --shard-timeout 1 --shard-retry 2 --log-level warning
	local step
	for ((step = 0; step < 300; step++)); do
		hosts_run svc curl -sf -o /dev/null "http://127.0.0.1:$2/search?q=river&num=1" &&
			return 0
		sleep 0.1
	done
	echo "run_benchmarks: the $1 service did not answer" >&2
	return 1
}

run_shard_bench() {
	local tool
	for tool in ip nft vde_switch wirefilter xapian-tcpsrv ab; do
		command -v "$tool" >/dev/null || { echo "run_benchmarks: $tool is missing" >&2; exit 1; }
	done
	. searchd/tests/cross_host/hosts.sh
	trap 'hosts_teardown; cleanup' EXIT
	echo "== shards: indexing $shard_bench_documents documents, one index and 2 and 4 shards" >&2
	serve_bench_corpus "$shard_bench_documents" >"$work/shard-corpus.jsonl"
	"$searchd" index --index "$work/shards-1-1" "$work/shard-corpus.jsonl" >/dev/null 2>&1 &
	local whole_build=$!
	shard_bench_build 2
	shard_bench_build 4
	wait "$whole_build"

	hosts_setup "sxb$$" svc d1 d2 d3 d4 r1 r2 r3 r4
	local i host stub2=$work/shards-2.stub stub4=$work/shards-4.stub stub4d=$work/shards-4d.stub
	: >"$stub2"
	: >"$stub4"
	: >"$stub4d"
	for ((i = 1; i <= 2; i++)); do
		hosts_start svc "loop2-$i" xapian-tcpsrv --interface 127.0.0.1 --port $((34100 + i)) \
			--quiet "$work/shards-2-$i"
		echo "remote 127.0.0.1:$((34100 + i))" >>"$stub2"
	done
	for ((i = 1; i <= 4; i++)); do
		hosts_start svc "loop4-$i" xapian-tcpsrv --interface 127.0.0.1 --port $((34200 + i)) \
			--quiet "$work/shards-4-$i"
		echo "remote 127.0.0.1:$((34200 + i))" >>"$stub4"
		for host in "d$i" "r$i"; do
			hosts_delay "$host" "$shard_bench_delay_ms"
			hosts_start "$host" "tcpsrv-$host" xapian-tcpsrv --interface \
				"$(hosts_address "$host")" --port 33333 --quiet "$work/shards-4-$i"
		done
		echo "remote $(hosts_address "d$i"):33333" >>"$stub4d"
		echo "replica $(hosts_address "r$i"):33333" >>"$stub4d"
	done
	shard_bench_serve local 8091 "$work/shards-1-1"
	shard_bench_serve loop2 8092 "$stub2"
	shard_bench_serve loop4 8094 "$stub4"
	shard_bench_serve delayed4 8095 "$stub4d"
	local rtt
	rtt=$(for ((i = 0; i < 9; i++)); do
		hosts_run svc curl -s -o /dev/null -m 2 -w '%{time_connect}\n' \
			"http://$(hosts_address d1):33333/" || true
	done | sort -g | awk '{ v[NR] = $1 * 1000 } END { printf "%.2f", v[int((NR + 1) / 2)] }')
	echo "== shards: a TCP connect to a delayed shard host takes $rtt ms (median of 9)" >&2

	local setups=("2 loopback shards:8092" "4 loopback shards:8094"
		"4 shards, +0.5 ms round trip:8095")
	local num setup label port ours peer r target verdict json
	local big_runs=$((runs > 30 ? runs : 30))
	for num in 50 1000; do
		echo "== shards: /search num=$num, 1 client ($big_runs runs, in turn)" >&2
		local commands=("curl -s -o /dev/null http://127.0.0.1:8091/search?q=$shard_bench_words&num=$num")
		for setup in "${setups[@]}"; do
			commands+=("curl -s -o /dev/null http://127.0.0.1:${setup##*:}/search?q=$shard_bench_words&num=$num")
		done
		json=$work/shards-$num.json
		hyperfine_in=(hosts_run svc)
		interleaved_hyperfine "$json" "$big_runs" "${commands[@]}"
		hyperfine_in=()
		peer=$(hyperfine_ms "$json" 0)
		for i in "${!setups[@]}"; do
			label=${setups[$i]%%:*}
			ours=$(hyperfine_ms "$json" $((i + 1)))
			r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
			target="-" verdict="-"
			case "$num:$label" in
			"50:4 loopback shards") target="<= 1.5 x one index" verdict=$(at_most "$r" 1.5) ;;
			"1000:4 loopback shards") target="<= 2 x one index" verdict=$(at_most "$r" 2) ;;
			"1000:4 shards, +0.5 ms"*) target="<= 3 x one index" verdict=$(at_most "$r" 3) ;;
			esac
			row "/search num=$num, 1 client: $label vs one index" "ms" "$ours" "$peer" "$r" \
				"$target" "$verdict"
		done
	done

	# Every serving thread of each service opens its searcher (and its
	# connections to the shards, more for big pages) before anything is timed.
	local round
	for port in 8091 8092 8094 8095; do
		for num in 50 1000; do
			shard_bench_rps 16 "http://127.0.0.1:$port/search?q=$shard_bench_words&num=$num" \
				>/dev/null
		done
	done
	for num in 50 1000; do
		echo "== shards: /search num=$num, 16 clients ($rounds rounds of ${shard_bench_seconds} s)" >&2
		for i in "${!setups[@]}"; do
			label=${setups[$i]%%:*}
			port=${setups[$i]##*:}
			: >"$work/rps.ours"
			: >"$work/rps.peer"
			for ((round = 0; round < rounds; round++)); do
				shard_bench_rps 16 "http://127.0.0.1:$port/search?q=$shard_bench_words&num=$num" \
					>>"$work/rps.ours"
				shard_bench_rps 16 "http://127.0.0.1:8091/search?q=$shard_bench_words&num=$num" \
					>>"$work/rps.peer"
			done
			ours=$(stats <"$work/rps.ours")
			peer=$(stats <"$work/rps.peer")
			r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
			target="-" verdict="-"
			if [ "$num:$label" = "50:4 loopback shards" ]; then
				target=">= 0.8 x one index"
				verdict=$(at_least "$r" 0.8)
			fi
			row "/search num=$num, 16 clients: $label vs one index" "req/s" "$ours" "$peer" \
				"$r" "$target" "$verdict"
		done
	done

	echo "== shards: processor time a search, num=50, 16 clients ($rounds rounds of ${shard_bench_seconds} s)" >&2
	: >"$work/cpu.ours"
	: >"$work/cpu.peer"
	for ((round = 0; round < rounds; round++)); do
		shard_bench_cpu_ms "http://127.0.0.1:8094/search?q=$shard_bench_words&num=50" \
			loop4 loop4-1 loop4-2 loop4-3 loop4-4 >>"$work/cpu.ours"
		shard_bench_cpu_ms "http://127.0.0.1:8091/search?q=$shard_bench_words&num=50" \
			local >>"$work/cpu.peer"
	done
	ours=$(stats <"$work/cpu.ours")
	peer=$(stats <"$work/cpu.peer")
	row "/search num=50, 16 clients: processor time a search, 4 loopback shards vs one index" \
		"ms" "$ours" "$peer" "$(ratio "$(median_of "$ours")" "$(median_of "$peer")")" "-" "-"

	echo "== shards: 16 clients while one copy of shard 1 is cut off" >&2
	local report failed
	hosts_cut d1
	report=$(hosts_run svc ab -q -r -n 2000 -c 16 \
		"http://127.0.0.1:8095/search?q=$shard_bench_words&num=50" 2>/dev/null)
	hosts_restore d1
	# ab counts a page of another length than the first as failed too, and
	# pages differ in length (the time they took): only what never came
	# whole, and answers other than 200, are failures here.
	failed=$(sed -n 's/.*(Connect: \([0-9]*\), Receive: \([0-9]*\), Length: [0-9]*, Exceptions: \([0-9]*\)).*/\1 \2 \3/p
		s/^Non-2xx responses: *\([0-9]*\).*/\1/p' <<<"$report" | awk '{ for (i = 1; i <= NF; i++) n += $i } END { print n + 0 }')
	row "searches failed of 2000, one copy of a shard cut off" "count" "$failed $failed $failed" \
		"0 0 0" "-" "0" "$([ "$failed" -eq 0 ] && echo met || echo MISSED)"
	hosts_teardown
	trap cleanup EXIT
}
