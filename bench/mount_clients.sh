# The mount's rows of ./run bench: distinct searches a second through one mount
# with 1, 4 and 16 clients at once, beside the same clients asking the same
# search service for the same pages over HTTP. Every search is new to the
# volume (each word asked once), so each one is a whole request, scan and
# folder: on a fresh mount each round, and at the steady state of a long-lived
# one, whose pool was filled once so that the searches make room as they go.
# Sourced by run_benchmarks.sh, whose helpers (row, stats, mount_volume,
# unmount_volume, ...) it uses.

mount_clients_counts=(${MOUNT_CLIENTS:-1 4 16})
mount_clients_searches=112  # a round's searches, shared out among its clients
mount_clients_words=1400    # distinct words, each in mount_clients_hits documents
mount_clients_hits=10
mount_clients_target=0.8    # at 4 clients and more
mount_clients_base=0        # the first word's number, added to each search's
# Searches that fill the pool of 5000 nodes once: 11 nodes a search.
mount_clients_fill=470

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
	wait_until grep -q 'at http://127.0.0.1:' "$work/clients_searchd.log"
	port=$(sed -n 's|.*at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/clients_searchd.log")
}

# One client's share of the round: searches FIRST to FIRST+COUNT-1.
mount_client() {  # how (mount POINT | http), first, count
	local i word url
	for ((i = $3; i < $3 + $4; i++)); do
		word=clientword$(((mount_clients_base + i) % mount_clients_words))
		if [ "$1" = http ]; then
			url="http://127.0.0.1:$port/search?hl=en&ie=UTF-8&oe=UTF-8&num=$mount_clients_hits&q=$word"
			curl -sf -o /dev/null "$url" || return 1
		else
			[ "$("$sorvexfs" query "$2" "$word" | wc -l)" -eq "$mount_clients_hits" ] || return 1
		fi
	done
}

# Searches a second of one round with CLIENTS clients at once.
mount_clients_round() {  # clients, how, mount point (for how = mount)
	local c share=$((mount_clients_searches / $1)) start end pids=() failed=0
	start=$(date +%s.%N)
	for ((c = 0; c < $1; c++)); do
		mount_client "$2" "${3:-}" $((c * share)) "$share" &
		pids+=($!)
	done
	for c in "${pids[@]}"; do wait "$c" || failed=1; done
	end=$(date +%s.%N)
	[ "$failed" -eq 0 ] || { echo "run_benchmarks: a $2 client failed a search" >&2; exit 1; }
	awk -v n=$((share * $1)) -v a="$start" -v b="$end" 'BEGIN { printf "%.6g\n", n / (b - a) }'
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
			mount_clients_round "$clients" mount "$mnt" >>"$work/clients_mount"
			unmount_volume "$mnt" "$mount_pid"
			mount_clients_round "$clients" http >>"$work/clients_http"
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

# The steady rows alone, with their own service.
run_steady_mount_clients_rows() {
	local saved_port=${port:-}
	start_mount_clients_searchd
	run_steady_clients_rows
	kill "$clients_searchd_pid" 2>/dev/null || true
	reap "$clients_searchd_pid"
	port=$saved_port
}

# The same rows on one mount per client count, its pool filled once before the
# timed rounds, each round with words of its own.
run_steady_clients_rows() {
	local clients round mnt ours http_rate r nodes
	for clients in "${mount_clients_counts[@]}"; do
		echo "== distinct searches at the steady state, $clients clients ($rounds rounds)" >&2
		: >"$work/steady_mount" && : >"$work/steady_http"
		mnt=$work/steady$clients
		mount_volume "$mnt" "max_results $mount_clients_hits
"
		mount_clients_base=200
		mount_client mount "$mnt" 0 "$mount_clients_fill" ||
			{ echo "run_benchmarks: a search filling the pool failed" >&2; exit 1; }
		# Filled to where each search makes room: fewer than a page of 1000 free.
		nodes=$(nodes_in_use "$mnt")
		[ "$nodes" -ge $((5000 - 1001 - mount_clients_hits - 1)) ] ||
			{ echo "run_benchmarks: the filled pool holds $nodes nodes" >&2; exit 1; }
		for ((round = 1; round <= rounds; round++)); do
			mount_clients_base=$((200 + mount_clients_fill + (round - 1) * mount_clients_searches))
			mount_clients_round "$clients" mount "$mnt" >>"$work/steady_mount"
			mount_clients_round "$clients" http >>"$work/steady_http"
		done
		mount_clients_base=0
		unmount_volume "$mnt" "$mount_pid"
		ours=$(stats <"$work/steady_mount")
		http_rate=$(stats <"$work/steady_http")
		r=$(ratio "$(median_of "$ours")" "$(median_of "$http_rate")")
		row "steady state (pool filled), $clients clients, mount vs HTTP" "1/s" "$ours" \
			"$http_rate" "$r" ">= $mount_clients_target x HTTP" "$(at_least "$r" "$mount_clients_target")"
	done
}
