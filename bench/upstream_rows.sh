# The upstream rows of ./run bench: a 50-hit search through the mount whose
# service has a real searx as its only upstream, beside asking searx's JSON
# for the same words with curl (its time_total); the same with the local
# index fused in; and the RSS reader beside libxml2's reader (feed_bench).
# searx asks one engine, saved_page_server answering 50 hits for any words.
# Every timed search has words of its own, so neither the volume's folders
# nor the service's cache answer it. Sourced by run_benchmarks.sh, whose
# helpers (row, stats, mount_volume, ...) and service ($port) it uses.

upstream_hits=50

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
	wait_until grep -q 'at http://127.0.0.1:' "$work/$1.log"
	upstream_port=$(sed -n 's|.*at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/$1.log")
}

# Milliseconds of each search, the mount's and curl's taken in turn.
time_upstream_searches() {  # mount point, word prefix, mount times file, curl times file
	local i start end words
	for ((i = 0; i < runs + 1; i++)); do
		words="$2$i sorvexbench"
		start=$(date +%s%N)
		[ "$("$sorvexfs" query "$1" $words | wc -l)" -eq "$upstream_hits" ] || {
			echo "run_benchmarks: the search through $1 missed hits" >&2
			exit 1
		}
		end=$(date +%s%N)
		words="${2}curl$i+sorvexbench"
		[ "$i" -gt 0 ] && echo "$(((end - start) / 1000))" | awk '{ print $1 / 1000 }' >>"$3"
		curl -s -o /dev/null -w '%{time_total}\n' \
			"http://127.0.0.1:$searx_port/search?q=$words&format=json" |
			awk -v first="$i" 'first > 0 { print $1 * 1000 }' >>"$4"
	done
}

run_upstream_rows() {
	local saved_port=$port mnt r mount_ms searx_ms
	command -v searx-run >/dev/null || { echo "run_benchmarks: searx-run is missing" >&2; exit 1; }
	echo "== searches through searx ($runs runs each)" >&2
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
