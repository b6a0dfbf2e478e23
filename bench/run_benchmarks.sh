#!/usr/bin/env bash
# Measures sorvexfs against what a user would compare it with, each pair in the
# same run on this machine, and prints one table of min / median / max and the
# ratio of the medians. In process (Google Benchmark): the scanner beside memmem
# and beside a find()-based parse of the same markers, a cold search beside a
# repeated one. Whole system: a search through the FUSE
# mount beside curl fetching the same page from the same local sorvexfs-searchd,
# ls -l and getfattr -d over 1000 bookmarks beside the same files and attributes
# on tmpfs (and through bindfs over that copy, the cost of any FUSE round trip),
# and the mount's resident size per node once it holds 5000 nodes; distinct
# searches a second with 1, 4 and 16 clients at once, through one mount beside
# the same clients over HTTP (bench/mount_clients.sh), and the p99 and p50
# latency of 16 clients at once at the steady state beside HTTP's
# (bench/steady_latency.sh); searches through a real
# searx upstream beside searx alone, and the upstream RSS reader beside
# libxml2's (bench/upstream_rows.sh); remote shards, on loopback and over
# links slowed in network namespaces, beside one local index of the same
# documents (bench/shard_bench.sh).
#
#   bench/run_benchmarks.sh [BUILD_DIR]      (default: build; ./run bench builds it first)
# RUNS (timed runs per command, default 10) and ROUNDS (mount fillings for the
# memory figure and Google Benchmark repetitions, default 5) may be set;
# ONLY=shards runs the shard rows alone, ONLY=serve the service's own, ONLY=upstream
# the searx ones, ONLY=documents the indexing rows (bench/index_bench.sh,
# bench/documents_bench.sh), ONLY=load the rows of a filled, long-lived mount
# (bench/steady_latency.sh, bench/folder_costs.sh), ONLY=steady the rows of the
# steady state alone (searches a second, beside a fresh mount's, and latency:
# bench/mount_clients.sh and bench/steady_latency.sh); MOUNT_CLIENTS (default "1 4 16") sets the client
# counts of the mount's searches a second.
# Root is needed for FUSE, bindfs and the namespaces. Network traffic stays
# on 127.0.0.1 and between the benchmark's own namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-10}
rounds=${ROUNDS:-5}
sorvexfs=$build/frontends/sorvexfs
searchd=$build/searchd/sorvexfs-searchd
scanner_bench=$build/bench/scanner_bench
query_bench=$build/bench/query_bench
refresh_bench=$build/bench/refresh_bench
search_latency=$build/bench/search_latency

# The corpus: every document holds every fill word, so each word's search
# finds the folder's worth of hits; the cold search asks for the default 50.
corpus_documents=1200
fill_words=(alpha beta gamma delta epsilon)
cold_words=sorvexbench
folder_hits=1000
pool_capacity=5000
wait_steps=100  # of 0.1 s, for a service or mount to come up or go

for tool in hyperfine jq curl getfattr setfattr fusermount3 mountpoint; do
	command -v "$tool" >/dev/null || { echo "run_benchmarks: $tool is missing" >&2; exit 1; }
done
for program in "$sorvexfs" "$searchd" "$scanner_bench" "$query_bench" "$refresh_bench" \
	"$search_latency"; do
	[ -x "$program" ] || { echo "run_benchmarks: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d /tmp/sorvexfs-bench.XXXXXX)
peer=""
started=()      # process ids this script started and has not reaped yet
mounts=()       # mount points this script mounted
cleanup() {
	local m p
	for m in "${mounts[@]}"; do mountpoint -q "$m" && fusermount3 -u "$m" 2>/dev/null || true; done
	for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
	for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
	[ -n "$peer" ] && rm -rf "$peer"
	rm -rf "$work"
}
trap cleanup EXIT

# Waits for a process this script started and takes it off the list, so that
# cleanup never signals an id the system may since have given to another.
reap() {
	wait "$1" 2>/dev/null || true
	local kept=() p
	for p in "${started[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
	started=("${kept[@]}")
}

wait_until() {  # a command, polled until it succeeds or the steps run out
	local step
	for ((step = 0; step < wait_steps; step++)); do
		"$@" && return 0
		sleep 0.1
	done
	echo "run_benchmarks: timed out waiting for: $*" >&2
	return 1
}

# Waits until the sorvexfs-searchd logging to LOG serves, and prints its port.
served_port() {  # log
	wait_until grep -q 'at http://127.0.0.1:' "$1" || return 1
	sed -n 's|.*at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$1"
}

# --- statistics and the table -------------------------------------------------

# min median max of the numbers on standard input, one a line.
stats() {
	sort -g | awk '{ v[NR] = $1 } END {
		if (NR == 0) { print "nan nan nan"; exit }
		m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
		printf "%.6g %.6g %.6g\n", v[1], m, v[NR] }'
}

rows=()
# row FIGURE UNIT "SUBJECT_STATS" "PEER_STATS" RATIO TARGET VERDICT
row() { rows+=("$1|$2|$3|$4|$5|$6|$7"); }

fmt3() {  # "min median max" -> "min / median / max" with sensible digits
	awk '{ printf "%s / %s / %s", f($1), f($2), f($3) }
		function f(x) { return x >= 100 ? sprintf("%.0f", x) : x >= 10 ? sprintf("%.1f", x) : sprintf("%.2f", x) }' <<<"$1"
}
median_of() { awk '{ print $2 }' <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3g", a / b }'; }
at_most() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "MISSED") }'; }
at_least() { awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t ? "met" : "MISSED") }'; }

print_table() {
	local r
	printf '\nsorvexfs benchmarks, %s, Linux %s, %s CPUs, load average %s\n' "$(date -u +%F)" \
		"$(uname -r)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
	printf 'ratio = sorvexfs median / peer median; "1/N" is N times smaller (a time: N times\n'
	printf 'faster; MB/s: N times slower). %s timed runs per command, %s repetitions or rounds.\n' \
		"$runs" "$rounds"
	printf '\n%-52s %-6s %-24s %-24s %-8s %-24s %s\n' figure unit "sorvexfs min/med/max" \
		"peer min/med/max" ratio target verdict
	printf '%s\n' "$(printf '%.0s-' {1..156})"
	for r in "${rows[@]}"; do
		IFS='|' read -r figure unit subject peer_stats r_ratio target verdict <<<"$r"
		printf '%-52s %-6s %-24s %-24s %-8s %-24s %s\n' "$figure" "$unit" \
			"$(fmt3 "$subject")" "$(fmt3 "$peer_stats")" "$r_ratio" "$target" "$verdict"
	done
}

# --- in process ------------------------------------------------------------------

# Values of one field over the repetitions of one benchmark, one a line.
bench_values() {  # json name field
	jq -r --arg n "$2" --arg f "$3" \
		'.benchmarks[] | select(.run_type == "iteration" and .name == $n) | .[$f]' "$1"
}

# As a fraction "1/N": the subject takes N times the peer's time.
inverse() { awk -v r="$1" 'BEGIN { printf "1/%.3g", 1 / r }'; }

# One row per page: parse MB/s beside memmem MB/s over the same bytes. The
# ratio of the speeds must not fall as the page grows: the scan reads each byte
# once per fragment, so its cost is linear.
run_scanner_bench() {  # label, GLIBC_TUNABLES value or empty
	echo "== scanner_bench$1 ($rounds repetitions)" >&2
	GLIBC_TUNABLES=$2 "$scanner_bench" --benchmark_repetitions="$rounds" \
		--benchmark_out_format=json --benchmark_out="$work/scanner.json" >/dev/null 2>&1
	local shape size kb name parse memm r r10 target verdict
	for shape in linked_hits bare_hits; do
		r10=""
		for size in 10240 102400 1048576; do
			kb=$((size / 1024))
			name="scan_page/$shape/$size/manual_time"
			parse=$(bench_values "$work/scanner.json" "$name" "parse_MB/s" | stats)
			memm=$(bench_values "$work/scanner.json" "$name" "memmem_MB/s" | stats)
			# The ratio per repetition, each parse beside its own memmem pass.
			r=$(jq -r --arg n "$name" '.benchmarks[] | select(.run_type == "iteration"
				and .name == $n) | .["parse_MB/s"] / .["memmem_MB/s"]' "$work/scanner.json" |
				stats | awk '{ print $2 }')
			if [ -z "$r10" ]; then
				r10=$r
				target="(base)"
				verdict="-"
			else
				target=">= 0.9 x 10 KB: $(inverse "$(awk -v b="$r10" 'BEGIN { print 0.9 * b }')")"
				verdict=$(at_least "$r" "$(awk -v b="$r10" 'BEGIN { print 0.9 * b }')")
			fi
			[ -n "$2" ] && verdict="-"
			row "scanner $kb KB, ${shape/_/ }$1 vs memmem" "MB/s" "$parse" "$memm" "$(inverse "$r")" \
				"$target" "$verdict"
		done
	done
}

run_query_bench() {
	echo "== query_bench ($rounds repetitions)" >&2
	"$query_bench" --benchmark_repetitions="$rounds" --benchmark_out_format=json \
		--benchmark_out="$work/query.json" >/dev/null 2>&1
	local cold repeated r
	cold=$(bench_values "$work/query.json" "cold_query/manual_time" real_time | stats)
	repeated=$(bench_values "$work/query.json" "repeated_query/manual_time" real_time | stats)
	r=$(ratio "$(median_of "$cold")" "$(median_of "$repeated")")
	row "repeated search (in process, vfs_open_query)" "us" "$repeated" "$cold" "1/$r" \
		"cold >= 100 x repeated" "$(at_least "$r" 100)"
}

# A refresh of a 1000-hit folder whose page changed by 10 hits beside a cold
# search of a page of the same size, the two in turn in each iteration (the
# ratio is each repetition's), each timed until the kernel was told of it, with
# the part of that spent waiting for the notifier's thread; and the kernel
# notices the refresh sent per hit changed.
run_refresh_bench() {
	local json="$work/refresh.json" name="refresh_beside_cold/iterations:40/manual_time" r
	echo "== refresh_bench ($rounds repetitions)" >&2
	"$refresh_bench" --benchmark_repetitions="$rounds" --benchmark_out_format=json \
		--benchmark_out="$json" >/dev/null 2>&1
	r=$(bench_values "$json" "$name" "refresh/cold" | stats | awk '{ print $2 }')
	row "refresh, 1000-hit folder, 10 changed, vs cold search" "us" \
		"$(bench_values "$json" "$name" refresh_us | stats)" \
		"$(bench_values "$json" "$name" cold_us | stats)" "$r" "<= 1.0" "$(at_most "$r" 1.0)"
	row "  of which the wait for the notifier to tell the kernel" "us" \
		"$(bench_values "$json" "$name" refresh_telling_us | stats)" \
		"$(bench_values "$json" "$name" cold_telling_us | stats)" "-" "-" "-"
	r=$(bench_values "$json" "$name" "notices/changed" | stats | awk '{ print $2 }')
	row "  kernel notices of that refresh per hit changed" "count" \
		"$(bench_values "$json" "$name" "notices/changed" | stats)" "1 1 1" "$r" \
		"1.0 (one each)" "$(awk -v r="$r" 'BEGIN { print (r == 1 ? "met" : "MISSED") }')"
}

# --- the whole system ------------------------------------------------------------

# Seconds of each timed run of command i of a hyperfine export, scaled to ms.
hyperfine_ms() {  # json index
	jq -r --argjson i "$2" '.results[$i].times[] * 1000' "$1" | stats
}

# Times the commands of hyperfine's arguments one run each in turn, $2
# rounds after a warm-up round, into one export at $1 laid out as
# hyperfine's own: on a shared machine a change of load then falls on
# every command alike, not on whichever happened to run through it (a
# single hyperfine call times all runs of one command before the next's).
# hyperfine runs through "${hyperfine_in[@]}" (none by default), such as
# "hosts_run HOST" for commands that reach a host in a namespace.
hyperfine_in=()
interleaved_hyperfine() {  # json, rounds, then hyperfine's arguments
	local json=$1 rounds=$2 round
	shift 2
	rm -f "$json".*
	"${hyperfine_in[@]}" hyperfine -N --runs 1 "$@" >/dev/null
	for ((round = 0; round < rounds; round++)); do
		"${hyperfine_in[@]}" hyperfine -N --runs 1 --export-json "$json.$round" "$@" >/dev/null
	done
	jq -s '{results: [range(0; .[0].results | length) as $c | {times: [.[].results[$c].times[]]}]}' \
		"$json".* >"$json"
}

start_searchd() {
	local i word_list
	word_list="${fill_words[*]}"
	for ((i = 1; i <= corpus_documents; i++)); do
		printf '{"url":"http://docs.example/%d","title":"Bench document %d","text":"%s %s about document %d"}\n' \
			"$i" "$i" "$cold_words" "$word_list" "$i"
	done >"$work/corpus.jsonl"
	"$searchd" index --index "$work/index" "$work/corpus.jsonl" >/dev/null 2>&1
	"$searchd" serve --listen 127.0.0.1:0 --index "$work/index" 2>"$work/searchd.log" &
	started+=($!)
	port=$(served_port "$work/searchd.log")
	echo "== sorvexfs-searchd: $corpus_documents documents on 127.0.0.1:$port" >&2
}

# Milliseconds a search through the "?WORDS" link takes, timed inside this
# shell around the stat() that follows it (no process started): following
# the link, not only looking it up, is what runs the search.
timed_lookup_ms() {
	local start=$EPOCHREALTIME
	[ -d "$1" ] || echo "run_benchmarks: no search folder behind $1" >&2
	awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { printf "%.3f\n", (a - b) * 1000 }'
}

mount_volume() {  # mount point, settings lines, mount options...; sets mount_pid
	mkdir -p "$1"
	printf 'server 127.0.0.1\n%s' "$2" >"$1.settings"
	"$sorvexfs" mount "$1" --server-port "$port" --settings "$1.settings" -f "${@:3}" \
		2>"$1.log" &
	mount_pid=$!
	started+=("$mount_pid")
	mounts+=("$1")
	wait_until mountpoint -q "$1"
}

unmount_volume() {  # mount point, pid
	fusermount3 -u "$1"
	reap "$2"
}

nodes_in_use() { stat -f -c '%c %d' "$1" | awk '{ print $1 - $2 }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

run_cold_search() {
	local mnt=$work/cold hits r url
	mount_volume "$mnt" ""
	url="http://127.0.0.1:$port/search?hl=en&ie=UTF-8&oe=UTF-8&num=50&q=$cold_words"
	hits=$("$sorvexfs" query "$mnt" "$cold_words" | wc -l)
	[ "$hits" -eq 50 ] || { echo "run_benchmarks: the cold search listed $hits bookmarks" >&2; exit 1; }
	echo "== cold search through the mount beside curl ($runs runs)" >&2
	# Removing the folder ends its reuse window: every timed query searches anew.
	interleaved_hyperfine "$work/cold.json" "$runs" \
		--prepare "rm -rf $mnt/$cold_words" "$sorvexfs query $mnt $cold_words" \
		--prepare "true" "curl -s -o /dev/null $url"
	local cold curl_ms
	cold=$(hyperfine_ms "$work/cold.json" 0)
	curl_ms=$(hyperfine_ms "$work/cold.json" 1)
	r=$(ratio "$(median_of "$cold")" "$(median_of "$curl_ms")")
	row "cold search via mount (50 bookmarks) vs curl" "ms" "$cold" "$curl_ms" "$r" \
		"<= 1.5 x curl" "$(at_most "$r" 1.5)"

	echo "== repeated search through the mount ($runs runs)" >&2
	hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/repeated.json" \
		"$sorvexfs query $mnt $cold_words" >/dev/null
	local repeated
	repeated=$(hyperfine_ms "$work/repeated.json" 0)
	r=$(ratio "$(median_of "$cold")" "$(median_of "$repeated")")
	row "repeated search via mount vs cold via mount" "ms" "$repeated" "$cold" "1/$r" \
		"(process start bound)" "-"
	unmount_volume "$mnt" "$mount_pid"
}

# Fills a fresh mount with one folder per fill word until the pool is full (no
# folder reclaimed for room); prints "RSS growth in bytes per node" and leaves
# the last mount up at $fill_mnt.
fill_round() {  # round number
	local mnt=$work/fill$1 before_kb before_nodes word after_kb after_nodes
	mount_volume "$mnt" "max_results $folder_hits
" --no-reclaim
	before_kb=$(rss_kb "$mount_pid")
	before_nodes=$(nodes_in_use "$mnt")
	# The last fill runs out of room, which query reports with exit 1; the node
	# count below checks what the fills made.
	for word in "${fill_words[@]}"; do
		"$sorvexfs" query "$mnt" "$word" >/dev/null 2>&1 || true
	done
	after_kb=$(rss_kb "$mount_pid")
	after_nodes=$(nodes_in_use "$mnt")
	[ "$after_nodes" -eq "$pool_capacity" ] ||
		{ echo "run_benchmarks: the mount holds $after_nodes nodes, not $pool_capacity" >&2; exit 1; }
	awk -v a="$after_kb" -v b="$before_kb" -v n="$((after_nodes - before_nodes))" \
		'BEGIN { printf "%.1f\n", (a - b) * 1024 / n }'
	fill_mnt=$mnt
	fill_pid=$mount_pid
}

run_memory() {
	echo "== memory: $rounds mounts filled to $pool_capacity nodes" >&2
	local i per_node payload
	: >"$work/per_node"
	for ((i = 1; i < rounds; i++)); do
		fill_round "$i" >>"$work/per_node"
		unmount_volume "$fill_mnt" "$fill_pid"
	done
	fill_round "$rounds" >>"$work/per_node"  # stays mounted for the listings
	per_node=$(stats <"$work/per_node")
	# What a bookmark holds: its name and its attributes' names and values.
	payload=$(cd "$fill_mnt/${fill_words[0]}" && getfattr -d -e hex -- * 2>/dev/null |
		awk -v files="$folder_hits" '
			/^# file: / { bytes += length($0) - 8; next }
			/=/ { i = index($0, "="); v = substr($0, i + 3); bytes += (i - 1) + length(v) / 2 }
			END { printf "%.1f\n", bytes / files }')
	row "memory per node, mount of $pool_capacity nodes" "bytes" "$per_node" \
		"$payload $payload $payload" "$(ratio "$(median_of "$per_node")" "$payload")" \
		"(peer: bookmark's bytes)" "-"
}

# The folder's bookmarks again on tmpfs: same names, same user.* attributes.
make_peer_copy() {  # source folder, tmpfs folder
	mkdir -p "$2"
	(cd "$1" && getfattr -d -- * >"$work/attrs.dump" 2>/dev/null)
	(cd "$1" && for f in *; do : >"$2/$f"; done)
	(cd "$2" && setfattr --restore="$work/attrs.dump")
	local a b
	a=$(cd "$1" && getfattr -d -- * 2>/dev/null | md5sum)
	b=$(cd "$2" && getfattr -d -- * 2>/dev/null | md5sum)
	[ "$a" = "$b" ] || { echo "run_benchmarks: the tmpfs copy differs" >&2; exit 1; }
}

run_listings() {
	local folder=$fill_mnt/${fill_words[0]} copy bind="" n
	n=$(find "$folder" -mindepth 1 -maxdepth 1 | wc -l)
	[ "$n" -eq "$folder_hits" ] || { echo "run_benchmarks: the folder holds $n bookmarks" >&2; exit 1; }
	peer=$(mktemp -d /dev/shm/sorvexfs-bench.XXXXXX)
	[ "$(stat -f -c %T "$peer")" = tmpfs ] || { echo "run_benchmarks: /dev/shm is no tmpfs" >&2; exit 1; }
	copy=$peer/${fill_words[0]}
	make_peer_copy "$folder" "$copy"
	if command -v bindfs >/dev/null; then
		bind=$work/bind
		mkdir -p "$bind"
		bindfs -f "$peer" "$bind" &
		started+=($!)
		mounts+=("$bind")
		wait_until mountpoint -q "$bind"
	fi
	echo "== ls -l over $folder_hits bookmarks ($runs runs)" >&2
	local commands=("ls -l $folder" "ls -l $copy")
	[ -n "$bind" ] && commands+=("ls -l $bind/${fill_words[0]}")
	hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/ls.json" "${commands[@]}" >/dev/null
	listing_rows "ls -l" "$work/ls.json" "$bind"

	echo "== getfattr -d over $folder_hits bookmarks ($runs runs)" >&2
	commands=("cd $folder && getfattr -d -- *" "cd $copy && getfattr -d -- *")
	[ -n "$bind" ] && commands+=("cd $bind/${fill_words[0]} && getfattr -d -- *")
	hyperfine --warmup 2 --runs "$runs" --export-json "$work/getfattr.json" "${commands[@]}" >/dev/null
	listing_rows "getfattr -d" "$work/getfattr.json" "$bind"
}

listing_rows() {  # tool, hyperfine export, bindfs mount or empty
	local ours tmpfs r
	ours=$(hyperfine_ms "$2" 0)
	tmpfs=$(hyperfine_ms "$2" 1)
	r=$(ratio "$(median_of "$ours")" "$(median_of "$tmpfs")")
	row "$1, $folder_hits bookmarks vs tmpfs" "ms" "$ours" "$tmpfs" "$r" "<= 3 x tmpfs" \
		"$(at_most "$r" 3)"
	[ -n "$3" ] || return 0
	local floor
	floor=$(hyperfine_ms "$2" 2)
	row "  FUSE floor: bindfs over the tmpfs copy" "ms" "$floor" "$tmpfs" \
		"$(ratio "$(median_of "$floor")" "$(median_of "$tmpfs")")" "(any FUSE mount)" "-"
	row "  sorvexfs vs bindfs" "ms" "$ours" "$floor" \
		"$(ratio "$(median_of "$ours")" "$(median_of "$floor")")" "-" "-"
}

case ${ONLY:-} in
"" | shards | serve | upstream | documents | load | steady) ;;
*) echo "run_benchmarks: ONLY is shards, serve, upstream, documents, load or steady, not $ONLY" >&2
	exit 2 ;;
esac
if [ "${ONLY:-}" = documents ]; then
	. bench/index_bench.sh && run_index_bench
	. bench/documents_bench.sh && run_documents_bench
	print_table
	exit 0
fi
# The rows of a long-lived, filled mount: latency, folder costs, reclaiming.
if [ "${ONLY:-}" = load ]; then
	. bench/steady_latency.sh && run_steady_latency_rows
	. bench/folder_costs.sh && run_folder_costs
	print_table
	exit 0
fi
# The rows of the steady state, searches a second beside those of a fresh
# mount, and latency.
if [ "${ONLY:-}" = steady ]; then
	. bench/mount_clients.sh && run_mount_clients_rows
	. bench/steady_latency.sh && run_steady_latency_rows
	print_table
	exit 0
fi
# ONLY=shards measures the shard rows alone (bench/shard_bench.sh), ONLY=serve
# the service's own (bench/serve_bench.sh), ONLY=upstream the searx ones
# (bench/upstream_rows.sh).
only=${ONLY:-}
if [ -z "$only" ]; then
	heap_kept="glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_threshold=33554432"
	run_scanner_bench "" ""
	. bench/scanner_rows.sh && run_scanner_service_rows "" ""
	# The same with the C library's allocator keeping the memory it is given back,
	# as a kernel heap keeps its pages: shows how much of a fall is page faults.
	run_scanner_bench ", heap kept" "$heap_kept"
	run_scanner_service_rows ", heap kept" "$heap_kept"
	run_scanner_excerpts_row "$heap_kept"
	run_query_bench
	run_refresh_bench
	start_searchd
	run_cold_search
	run_memory
	run_listings
	. bench/index_bench.sh && run_index_bench
	. bench/documents_bench.sh && run_documents_bench
	. bench/mount_clients.sh && run_mount_clients_rows
	. bench/steady_latency.sh && run_steady_latency_rows
	. bench/folder_costs.sh && run_folder_costs
	. bench/big_pages.sh && run_big_pages
fi
. bench/serve_bench.sh
if [ -z "$only" ] || [ "$only" = serve ]; then
	run_serve_bench
elif [ "$only" = upstream ]; then
	start_searchd
fi
if [ -z "$only" ] || [ "$only" = upstream ]; then
	. bench/upstream_rows.sh && run_upstream_rows
fi
if [ -z "$only" ] || [ "$only" = shards ]; then
	. bench/shard_bench.sh && run_shard_bench
fi
print_table
