# The memory row of ./run bench: the mount's RSS after six results pages of
# 200,000 hits beside its RSS after the first. The volume keeps the
# best-ranked hits that fit its pool and drops the rest; what the parsing of
# each page took must go back for the next one, whichever thread runs it.
# Sourced by run_benchmarks.sh, whose helpers (row, mount_volume, rss_kb, ...)
# it uses; serves the page with bench/saved_page_server.

big_pages_hits=200000
big_pages_count=6
big_pages_target=1.5

# The shortest markup the scanner reads as a hit (titles distinct in base 36),
# so 200,000 fit in the 8 MiB the volume reads of a body.
big_pages_page() {
	awk -v n="$big_pages_hits" 'function b36(v, t) {
		t = ""
		do { t = substr("0123456789abcdefghijklmnopqrstuvwxyz", v % 36 + 1, 1) t; v = int(v / 36) } while (v > 0)
		return t
	}
	BEGIN {
		printf "<html><head><title>Sorvex</title></head><body>\n<td>Results <b>1</b> - <b>%d</b> of about %d.</td>\n", n, n
		for (i = 1; i <= n; i++)
			printf "<p class=g><a class=l href=\"u\">%s</a>\n", b36(i)
		print "</body></html>"
	}'
}

run_big_pages() {
	local saved_port=${port:-} mnt=$work/big i first_kb last_kb r
	echo "== memory over $big_pages_count pages of $big_pages_hits hits" >&2
	big_pages_page >"$work/big.html"
	"$build/bench/saved_page_server" "$work/big.html" 4 >"$work/big.port" &
	started+=($!)
	wait_until grep -q '^port ' "$work/big.port"
	port=$(awk '{ print $2 }' "$work/big.port")
	mount_volume "$mnt" "max_results 1000
"
	for ((i = 1; i <= big_pages_count; i++)); do
		# Each page lost hits for want of room: query exits 1 after the kept ones.
		"$sorvexfs" query "$mnt" "bigpage$i" >/dev/null 2>&1 || true
		[ "$i" -eq 1 ] && first_kb=$(rss_kb "$mount_pid")
	done
	last_kb=$(rss_kb "$mount_pid")
	unmount_volume "$mnt" "$mount_pid"
	port=$saved_port
	r=$(ratio "$last_kb" "$first_kb")
	row "RSS after $big_pages_count pages of $big_pages_hits hits vs after one" "MB" \
		"$((last_kb / 1024)) $((last_kb / 1024)) $((last_kb / 1024))" \
		"$((first_kb / 1024)) $((first_kb / 1024)) $((first_kb / 1024))" "$r" "<= $big_pages_target x" \
		"$(at_most "$r" "$big_pages_target")"
}
