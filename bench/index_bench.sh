# Indexing beside Xapian's omindex (Debian package xapian-omega) on the same
# documents, sourced by run_benchmarks.sh and using its row, stats and
# hyperfine helpers: Debian package descriptions (ours from a Packages list,
# omindex from one text file per package), a folder of text and HTML files
# (both from the same folder), and a re-index of that folder unchanged
# beside a full index of it. Each figure is documents per second; the
# commands of a row take turns run by run.
index_bench_packages=5000   # stanzas of this machine's apt lists
index_bench_files=3000      # half .txt, half .html

# The first $2 package stanzas with a description from this machine's apt
# lists (or dpkg status when there are none), as one Packages file at $1.
index_bench_packages_file() {  # path count
	local lists=(/var/lib/apt/lists/*_Packages*) list
	[ -e "${lists[0]}" ] || lists=(/var/lib/dpkg/status)
	for list in "${lists[@]}"; do
		case $list in
		*.lz4) lz4 -dc "$list" ;; *.gz) gzip -dc "$list" ;; *.xz) xz -dc "$list" ;;
		*.zst) zstd -dc "$list" ;; *) cat "$list" ;;
		esac
	done 2>/dev/null | awk -v want="$2" 'BEGIN { RS = ""; ORS = "\n\n" }
		/\nDescription/ && !seen[$2]++ { print; if (++n == want) exit }' >"$1" ||
		true  # the decompressors' broken pipe once awk has its stanzas
	[ -s "$1" ] || { echo "run_benchmarks: no package stanzas to index" >&2; exit 1; }
}

# One text file per stanza of Packages file $1 into folder $2: "NAME - SYNOPSIS"
# and the description; with $3 = html, every other file as a small HTML page.
index_bench_folder() {  # packages folder mode
	mkdir -p "$2"
	awk -v dir="$2" -v mode="$3" 'BEGIN { RS = ""; FS = "\n" }
	{
		name = ""; text = ""; synopsis = ""; inside = 0
		for (i = 1; i <= NF; i++) {
			if ($i ~ /^Package: /) name = substr($i, 10)
			else if ($i ~ /^Description(-en)?: /) { sub(/^[^:]*: /, "", $i); synopsis = $i; inside = 1 }
			else if (inside && $i ~ /^ /) text = text substr($i, 2) "\n"
			else inside = 0
		}
		html = mode == "html" && NR % 2 == 0
		file = dir "/" name (html ? ".html" : ".txt")
		if (html) {
			gsub(/&/, "\\&amp;", text); gsub(/</, "\\&lt;", text)
			printf "<html><head><title>%s - %s</title></head><body><h1>%s</h1><p>%s</p></body></html>\n",
				name, synopsis, name, text > file
		} else {
			printf "%s - %s\n%s", name, synopsis, text > file
		}
		close(file)
	}' "$1"
}

# A --prepare command: removes index $1 and reads every file under $2, so
# each command starts with its input in the page cache (omindex drops the
# files it read from it, which would leave the next command reading them
# from disk).
fresh_and_warm() {  # index folder
	echo "sh -c 'rm -rf $1 && find $2 -type f -exec cat {} + >/dev/null'"
}

# Docs/s of each timed run of command i of a hyperfine export over $3 documents.
hyperfine_rate() {  # json index documents
	jq -r --argjson i "$2" --argjson n "$3" '.results[$i].times[] | $n / .' "$1" | stats
}

run_index_bench() {
	command -v omindex >/dev/null || { echo "run_benchmarks: omindex is missing" >&2; exit 1; }
	local packages=$work/bench_Packages folder=$work/bench-folder described=$work/described
	index_bench_packages_file "$packages" "$index_bench_packages"
	index_bench_folder "$packages" "$described" text
	local count
	count=$(find "$described" -type f | wc -l)
	echo "== indexing $count package descriptions beside omindex ($runs runs)" >&2
	interleaved_hyperfine "$work/index_packages.json" "$runs" \
		--prepare "rm -rf $work/ix-pk" "$searchd index --index $work/ix-pk --suite bench $packages" \
		--prepare "$(fresh_and_warm "$work/om-pk" "$described")" \
		"omindex --db $work/om-pk --url / $described" >/dev/null
	local ours peer
	ours=$(hyperfine_rate "$work/index_packages.json" 0 "$count")
	peer=$(hyperfine_rate "$work/index_packages.json" 1 "$count")
	row "index package descriptions vs omindex" "doc/s" "$ours" "$peer" \
		"$(ratio "$(median_of "$ours")" "$(median_of "$peer")")" ">= 1 x omindex" \
		"$(at_least "$(ratio "$(median_of "$ours")" "$(median_of "$peer")")" 1)"

	index_bench_packages_file "$packages" "$((index_bench_packages + index_bench_files))"
	awk -v skip="$index_bench_packages" 'BEGIN { RS = ""; ORS = "\n\n" } NR > skip' \
		"$packages" >"$packages.rest"
	index_bench_folder "$packages.rest" "$folder" html
	count=$(find "$folder" -type f | wc -l)
	echo "== indexing a folder of $count text/HTML files beside omindex ($runs runs)" >&2
	interleaved_hyperfine "$work/index_folder.json" "$runs" \
		--prepare "$(fresh_and_warm "$work/ix-folder" "$folder")" \
		"$searchd index --index $work/ix-folder $folder" \
		--prepare "$(fresh_and_warm "$work/om-folder" "$folder")" \
		"omindex --db $work/om-folder --url / $folder" \
		--prepare "true" "$searchd index --index $work/ix-folder $folder" >/dev/null
	ours=$(hyperfine_rate "$work/index_folder.json" 0 "$count")
	peer=$(hyperfine_rate "$work/index_folder.json" 1 "$count")
	row "index $count text/HTML files vs omindex" "doc/s" "$ours" "$peer" \
		"$(ratio "$(median_of "$ours")" "$(median_of "$peer")")" ">= 1 x omindex" \
		"$(at_least "$(ratio "$(median_of "$ours")" "$(median_of "$peer")")" 1)"
	local full again r
	full=$(hyperfine_ms "$work/index_folder.json" 0)
	again=$(hyperfine_ms "$work/index_folder.json" 2)
	r=$(ratio "$(median_of "$full")" "$(median_of "$again")")
	row "re-index of the unchanged folder vs full index" "ms" "$again" "$full" "1/$r" \
		"<= 1/20 of full" "$(at_least "$r" 20)"
}
