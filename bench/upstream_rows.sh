# The upstream rows of ./run bench: a 50-hit search through the mount whose
# service has a real searx as its only upstream, beside asking searx's JSON
# for as many words with curl (its time_total); the same with the local
# index fused in; and the RSS reader beside libxml2's reader (feed_bench).
# searx asks one engine, saved_page_server answering 50 hits for any words.
# The mount's search is timed around the stat() that follows its "?WORDS"
# link in this long-lived shell, so no process start is counted; the two
# sides are taken in turn, each first in every other pair, so a change of
# load falls on both. Both sides of a pair ask the same words, and every
# pair words of its own: searx keeps no answers, and neither the service's
# cache nor the volume's folders answer one search from an earlier one.
# Sourced by run_benchmarks.sh, whose helpers (row, stats, mount_volume,
# ...) and service ($port) it uses.

upstream_hits=50
# searx answers in 6 to 30 ms, as its threads and the machine's load meet:
# far more pairs than other rows have, for medians that stand still.
upstream_runs=${UPSTREAM_RUNS:-$((runs * 10))}

upstream_engine_answer() {
	local i
	printf '{"r":['
	for ((i = 0; i < upstream_hits; i++)); do
		[ "$i" -gt 0 ] && printf ','
		printf '{"u":"https://web.example/%d","t":"Web page %d","c":"A sentence about page %d."}' \
			"$i" "$i" "$i"
	done
	printf ']}'
}

start_upstream_searx() {
	local engine_port
	upstream_engine_answer >"$work/engine.json"
	"$build/bench/saved_page_server" "$work/engine.json" 4 >"$work/engine.port" &
	started+=($!)
	wait_until grep -q '^port ' "$work/engine.port"
	engine_port=$(awk '{ print $2 }' "$work/engine.port")
	searx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
	sed -e "s|@PORT@|$searx_port|" -e "s|@ENGINE@|http://127.0.0.1:$engine_port/s?q={query}\&p={pageno}|" \
		bench/searx_settings.yml >"$work/searx.yml"
	SEARX_SETTINGS_PATH=$work/searx.yml searx-run >"$work/searx.log" 2>&1 &
	started+=($!)
	wait_until curl -sf -o /dev/null "http://127.0.0.1:$searx_port/"
}

# A service of searx alone (no INDEX) or fused with INDEX; sets upstream_port.
start_upstream_searchd() {  # log name, index folder or empty
	local index_arguments=()
	[ -n "$2" ] && index_arguments=(--index "$2")
	"$searchd" serve --listen 127.0.0.1:0 "${index_arguments[@]}" \
		--upstream "http://127.0.0.1:$searx_port/" 2>"$work/$1.log" &
	started+=($!)
	upstream_port=$(served_port "$work/$1.log")
}

# Milliseconds of one search through the mount; checks that it found the
# hits, then removes its folder, so the volume never fills and no timed
# search waits for old folders to be reclaimed.
time_mount_search() {  # mount point, words, times file
	timed_lookup_ms "$1/?$2" >>"$3"
	[ "$(ls "$1/$2" | wc -l)" -eq "$upstream_hits" ] || {
		echo "run_benchmarks: the search through $1 for $2 missed hits" >&2
		exit 1
	}
	rm -rf "${1:?}/$2"
}

# Milliseconds curl took for searx's JSON of the words, asked as the service asks.
time_searx_search() {  # words, times file
	curl -s -o /dev/null -w '%{time_total}\n' \
		"http://127.0.0.1:$searx_port/search?q=${1// /+}&format=json&pageno=1" |
		awk '{ print $1 * 1000 }' >>"$2"
}

# Times of each pair, the first pair (the service learning what searx is)
# left out.
time_upstream_searches() {  # mount point, word prefix, mount times file, curl times file
	local i mount_times curl_times
	for ((i = 0; i <= upstream_runs; i++)); do
		mount_times=$3 curl_times=$4
		if [ "$i" -eq 0 ]; then mount_times=/dev/null curl_times=/dev/null; fi
		if ((i % 2 == 0)); then
			time_mount_search "$1" "${2}$i sorvexbench" "$mount_times"
			time_searx_search "${2}$i sorvexbench" "$curl_times"
		else
			time_searx_search "${2}$i sorvexbench" "$curl_times"
			time_mount_search "$1" "${2}$i sorvexbench" "$mount_times"
		fi
	done
}

run_upstream_rows() {
	local saved_port=$port mnt r mount_ms searx_ms
	command -v searx-run >/dev/null || { echo "run_benchmarks: searx-run is missing" >&2; exit 1; }
	echo "== searches through searx ($upstream_runs runs each)" >&2
	start_upstream_searx
	for kind in alone merged; do
		if [ "$kind" = alone ]; then
			start_upstream_searchd upstream_searchd ""
		else
			start_upstream_searchd merged_searchd "$work/index"
		fi
		port=$upstream_port
		mnt=$work/upstream_$kind
		mount_volume "$mnt" ""
		: >"$work/$kind.mount" && : >"$work/$kind.curl"
		time_upstream_searches "$mnt" "web$kind" "$work/$kind.mount" "$work/$kind.curl"
		unmount_volume "$mnt" "$mount_pid"
		mount_ms=$(stats <"$work/$kind.mount")
		searx_ms=$(stats <"$work/$kind.curl")
		r=$(ratio "$(median_of "$mount_ms")" "$(median_of "$searx_ms")")
		if [ "$kind" = alone ]; then
			row "50 hits via mount, searx upstream vs searx JSON" "ms" "$mount_ms" "$searx_ms" \
				"$r" "<= 1.2 x searx" "$(at_most "$r" 1.2)"
		else
			row "  the same with the index fused in vs searx" "ms" "$mount_ms" "$searx_ms" \
				"$r" "<= 1.3 x searx" "$(at_most "$r" 1.3)"
		fi
	done
	port=$saved_port

	echo "== feed_bench ($rounds repetitions)" >&2
	"$build/bench/feed_bench" --benchmark_repetitions="$rounds" --benchmark_out_format=json \
		--benchmark_out="$work/feed.json" >/dev/null 2>&1
	local ours reader
	ours=$(bench_values "$work/feed.json" BM_upstream_reader bytes_per_second |
		awk '{ print $1 / 1e6 }' | stats)
	reader=$(bench_values "$work/feed.json" BM_libxml2_reader_alone bytes_per_second |
		awk '{ print $1 / 1e6 }' | stats)
	r=$(ratio "$(median_of "$ours")" "$(median_of "$reader")")
	row "RSS of 1000 items read vs libxml2 reader alone" "MB/s" "$ours" "$reader" "$r" \
		">= 1/3 x reader" "$(at_least "$r" 0.333)"
}
