# The mount's rows of ./run bench: distinct searches a second through one mount
# with 1, 4 and 16 clients at once, beside the same clients asking the same
# search service for the same pages over HTTP. Every search is new to the
# volume (each word asked once), so each one is a whole request, scan and
# folder: on a fresh mount each round, and at the steady state of a long-lived
# one, whose pool was filled once so that the searches make room as they go.
# Both sides run in one long-lived process each (bench/search_latency: a stat
# of "?WORDS" per search, or one GET on a fresh connection), so that no
# process start is timed: a curl starts in about 13 ms, twice as long as the
# sorvexfs command, which outweighed either search.
# Sourced by run_benchmarks.sh, whose helpers (row, stats, mount_volume,
# unmount_volume, ...) it uses.

mount_clients_counts=(${MOUNT_CLIENTS:-1 4 16})
mount_clients_searches=112  # a round's searches, shared out among its clients
mount_clients_words=1400    # distinct words, each in mount_clients_hits documents
mount_clients_hits=10
mount_clients_target=0.8    # at 4 clients and more
# Searches that fill the pool of 5000 nodes once: 11 nodes a search.
mount_clients_fill=470
mount_clients_steady_first=200  # the first word of the steady rows' searches

# A service of its own, whose every word finds a 10-hit page. It keeps no
# page: the HTTP clients ask for the words the mount asked for just before,
# which a kept page would answer without a search.
start_mount_clients_searchd() {
	local i documents=$((mount_clients_words * mount_clients_hits))
	for ((i = 0; i < documents; i++)); do
		printf '{"url":"http://clients.example/%d","title":"Client document %d","text":"clientword%d filler text"}\n' \
			"$i" "$i" "$((i % mount_clients_words))"
	done >"$work/clients.jsonl"
	"$searchd" index --index "$work/clients_index" "$work/clients.jsonl" >/dev/null 2>&1
	"$searchd" serve --listen 127.0.0.1:0 --index "$work/clients_index" --page-cache 0 \
		2>"$work/clients_searchd.log" &
	clients_searchd_pid=$!
	started+=("$clients_searchd_pid")
	port=$(served_port "$work/clients_searchd.log")
}

# Searches a second of one round: the words FIRST to FIRST+112-1 asked by
# CLIENTS clients at once.
mount_clients_round() {  # clients, first, how (mount | http), mount point (for how = mount)
	local start end failed=0
	start=$(date +%s.%N)
	if [ "$3" = http ]; then
		"$search_latency" http "$port" "$mount_clients_hits" "$1" clientword "$2" \
			"$mount_clients_searches" >/dev/null || failed=1
	else
		"$search_latency" mount "$4" "$1" clientword "$2" "$mount_clients_searches" \
			>/dev/null || failed=1
	fi
	end=$(date +%s.%N)
	[ "$failed" -eq 0 ] || { echo "run_benchmarks: a $3 client failed a search" >&2; exit 1; }
	awk -v n="$mount_clients_searches" -v a="$start" -v b="$end" \
		'BEGIN { printf "%.6g\n", n / (b - a) }'
}

# A search of a round through the mount, asked again, lists its page (it
# searches again should its folder be gone).
expect_page_of() {  # mount point, word number
	local listed
	listed=$(ls -A "$1/?clientword$2/" | wc -l)
	[ "$listed" -eq "$mount_clients_hits" ] ||
		{ echo "run_benchmarks: clientword$2 holds $listed bookmarks" >&2; exit 1; }
}

run_mount_clients_rows() {
	local saved_port=${port:-} clients round mnt ours peer r target verdict
	start_mount_clients_searchd
	for clients in "${mount_clients_counts[@]}"; do
		echo "== distinct searches, $clients clients, through a mount and over HTTP ($rounds rounds)" >&2
		: >"$work/clients_mount" && : >"$work/clients_http"
		for ((round = 1; round <= rounds; round++)); do
			mnt=$work/clients$clients.$round
			mount_volume "$mnt" "max_results $mount_clients_hits
"
			mount_clients_round "$clients" 0 mount "$mnt" >>"$work/clients_mount"
			expect_page_of "$mnt" $((mount_clients_searches - 1))
			unmount_volume "$mnt" "$mount_pid"
			mount_clients_round "$clients" 0 http >>"$work/clients_http"
		done
		ours=$(stats <"$work/clients_mount")
		peer=$(stats <"$work/clients_http")
		r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
		target="-" verdict="-"
		if [ "$clients" -ge 4 ]; then
			target=">= $mount_clients_target x HTTP"
			verdict=$(at_least "$r" "$mount_clients_target")
		fi
		row "distinct searches, $clients clients, mount vs HTTP" "1/s" "$ours" "$peer" "$r" \
			"$target" "$verdict"
	done
	run_steady_clients_rows
	kill "$clients_searchd_pid" 2>/dev/null || true
	reap "$clients_searchd_pid"
	port=$saved_port
}

# The same rows on one mount per client count, its pool filled once before the
# timed rounds, each round with words of its own.
run_steady_clients_rows() {
	local clients round mnt ours http_rate r nodes first
	for clients in "${mount_clients_counts[@]}"; do
		echo "== distinct searches at the steady state, $clients clients ($rounds rounds)" >&2
		: >"$work/steady_mount" && : >"$work/steady_http"
		mnt=$work/steady$clients
		mount_volume "$mnt" "max_results $mount_clients_hits
"
		# One client at a time, so that the room kept ahead is for one search.
		"$search_latency" mount "$mnt" 1 clientword "$mount_clients_steady_first" \
			"$mount_clients_fill" >/dev/null ||
			{ echo "run_benchmarks: a search filling the pool failed" >&2; exit 1; }
		# Filled to where each search makes room: fewer than a page of 1000 free.
		nodes=$(nodes_in_use "$mnt")
		[ "$nodes" -ge $((5000 - 1001 - mount_clients_hits - 1)) ] ||
			{ echo "run_benchmarks: the filled pool holds $nodes nodes" >&2; exit 1; }
		for ((round = 1; round <= rounds; round++)); do
			first=$((mount_clients_steady_first + mount_clients_fill +
				(round - 1) * mount_clients_searches))
			mount_clients_round "$clients" "$first" mount "$mnt" >>"$work/steady_mount"
			expect_page_of "$mnt" $((first + mount_clients_searches - 1))
			mount_clients_round "$clients" "$first" http >>"$work/steady_http"
		done
		unmount_volume "$mnt" "$mount_pid"
		ours=$(stats <"$work/steady_mount")
		http_rate=$(stats <"$work/steady_http")
		r=$(ratio "$(median_of "$ours")" "$(median_of "$http_rate")")
		row "steady state (pool filled), $clients clients, mount vs HTTP" "1/s" "$ours" \
			"$http_rate" "$r" ">= $mount_clients_target x HTTP" "$(at_least "$r" "$mount_clients_target")"
	done
}
