# A person's documents beside recoll and Xapian's omindex (Debian packages
# recoll and xapian-omega, with poppler-utils for their PDF filters), all on
# the same folder (DOCS_FOLDER, default /usr/share/doc), sourced by
# run_benchmarks.sh and using its row, stats and hyperfine helpers:
#   - documents found: files whose text (not only their name) each index
#     holds, counted once a file on both sides. recoll's default
#     configuration keeps many files by name alone (a changelog, README or
#     AUTHORS file, PostScript without ps2pdf, a tar) and splits a text of
#     over 1 MB into pages and an Org file into sections, each page a
#     document of its own: a file of recoll's counts when one of its
#     documents holds text (dbytes above 0), folders and symbolic links left
#     out; a file of ours when its document (or, for an archive, one of its
#     members' documents) has stored text that is not blank;
#   - documents per second, ours against omindex, each its own count over its
#     own time, the two commands taking turns run by run (DOCS_RUNS, default 3,
#     as a run takes a minute or two);
#   - the words of each PDF of the folder against pdftotext's text of it, both
#     turned into terms by our own indexer, as the share of pdftotext's terms
#     ours has;
#   - a re-index of the unchanged folder against its full index.
# Each indexer runs held to DOCS_MEMORY_MB of address space (default 4096)
# and DOCS_SECONDS from start to finish (default 900): one that grows or
# hangs fails its row rather than the machine or the run.
docs_folder=${DOCS_FOLDER:-/usr/share/doc}
docs_runs=${DOCS_RUNS:-3}
docs_bound="timeout ${DOCS_SECONDS:-900} prlimit --as=$((${DOCS_MEMORY_MB:-4096} << 20)) --"

# The number of documents of a Xapian index.
index_documents() {  # index
	xapian-delve "$1" | sed -n 's/^number of documents = //p'
}

# The terms of document 1 of a Xapian index without a prefix, one a line, sorted.
plain_terms() {  # index
	xapian-delve -r 1 -1 "$1" | tail -n +2 | grep -v '^[A-Z]' | sort -u
}

# The files under the folder of which recoll's index holds text: by URL,
# once whatever number of pages or sections it split them into.
recoll_files_with_text() {  # configuration folder
	recollq -c "$1" -n 0-1000000 -F "url dbytes mtype" "dir:$docs_folder" 2>/dev/null |
		tail -n +3 | while read -r url dbytes mtype; do
			printf '%s\t%s\t%s\n' "$(base64 -d <<<"$url")" "$(base64 -d <<<"$dbytes")" \
				"$(base64 -d <<<"$mtype")"
		done | awk -F '\t' '$3 !~ /^inode\// && $2 > 0 && !seen[$1]++' | wc -l
}

# The files of one of our indexes whose document's stored text is not
# blank, the members of an archive (ARCHIVE-URL#PATH) counted as their
# archive: each document's record is a byte 1, "URL-LENGTH:TITLE-LENGTH:",
# URL, TITLE, TEXT, which xapian-delve prints line by line after
# "Data for record #N:".
our_files_with_text() {  # index
	local last
	last=$(xapian-delve "$1" | sed -n 's/^highest document id ever used = //p')
	xapian-delve -d $(seq -f '-r %g' 1 "$last") "$1" | LC_ALL=C awk '
		function tally() { if (text && !seen[file]++) count++ }
		/^Data for record #[0-9]+:$/ { tally(); text = 0; head = 1; next }
		head && match($0, /^\001[0-9]+:[0-9]+:/) {
			split(substr($0, 2, RLENGTH - 1), n, ":")
			file = substr($0, RLENGTH + 1, n[1]); sub(/#.*/, "", file)
			$0 = substr($0, RLENGTH + 1); skip = n[1] + n[2]; head = 0
		}
		skip > length($0) { skip -= length($0) + 1; next }
		{ if (substr($0, skip + 1) ~ /[^[:space:]]/) text = 1; skip = 0 }
		END { tally(); print count + 0 }'
}

run_documents_found_row() {
	local conf=$work/recoll-conf ours peer r
	mkdir -p "$conf"
	echo "topdirs = $docs_folder" >"$conf/recoll.conf"
	echo "== recollindex and sorvexfs-searchd index on $docs_folder" >&2
	$docs_bound recollindex -c "$conf" >/dev/null 2>&1
	peer=$(recoll_files_with_text "$conf")
	$docs_bound "$searchd" index --rebuild --index "$work/ix-docs" "$docs_folder" 2>/dev/null
	ours=$(our_files_with_text "$work/ix-docs")
	r=$(ratio "$ours" "$peer")
	row "files of $docs_folder with text found vs recoll" "files" "$ours $ours $ours" \
		"$peer $peer $peer" "$r" ">= 1 x recoll" "$(at_least "$r" 1)"
}

run_documents_rate_rows() {
	echo "== indexing $docs_folder beside omindex ($docs_runs runs)" >&2
	interleaved_hyperfine "$work/index_docs.json" "$docs_runs" \
		--prepare "rm -rf $work/ix-docs" "$docs_bound $searchd index --index $work/ix-docs $docs_folder" \
		--prepare "rm -rf $work/om-docs" "$docs_bound omindex --db $work/om-docs --url / $docs_folder" \
		--prepare "true" "$docs_bound $searchd index --index $work/ix-docs $docs_folder" >/dev/null
	local ours_count peer_count ours peer r full again
	ours_count=$(index_documents "$work/ix-docs")
	peer_count=$(index_documents "$work/om-docs")
	ours=$(hyperfine_rate "$work/index_docs.json" 0 "$ours_count")
	peer=$(hyperfine_rate "$work/index_docs.json" 1 "$peer_count")
	r=$(ratio "$(median_of "$ours")" "$(median_of "$peer")")
	row "index $docs_folder ($ours_count vs $peer_count docs) vs omindex" "doc/s" "$ours" \
		"$peer" "$r" ">= 1 x omindex" "$(at_least "$r" 1)"
	full=$(hyperfine_ms "$work/index_docs.json" 0)
	again=$(hyperfine_ms "$work/index_docs.json" 2)
	r=$(ratio "$(median_of "$full")" "$(median_of "$again")")
	row "re-index of unchanged $docs_folder vs full index" "ms" "$again" "$full" "1/$r" \
		"<= 1/20 of full" "$(at_least "$r" 20)"
}

run_pdf_words_row() {
	local pdf n=0 overlaps="" shared theirs
	while IFS= read -r -d '' pdf; do
		n=$((n + 1))
		mkdir -p "$work/pdf-$n/ours" "$work/pdf-$n/theirs"
		cp "$pdf" "$work/pdf-$n/ours/document.pdf"
		pdftotext "$pdf" "$work/pdf-$n/theirs/document.txt" 2>/dev/null || continue
		"$searchd" index --index "$work/pdf-$n/ours-ix" "$work/pdf-$n/ours" 2>/dev/null
		"$searchd" index --index "$work/pdf-$n/theirs-ix" "$work/pdf-$n/theirs" 2>/dev/null
		plain_terms "$work/pdf-$n/ours-ix" >"$work/pdf-$n/ours.terms"
		plain_terms "$work/pdf-$n/theirs-ix" >"$work/pdf-$n/theirs.terms"
		theirs=$(wc -l <"$work/pdf-$n/theirs.terms")
		shared=$(comm -12 "$work/pdf-$n/ours.terms" "$work/pdf-$n/theirs.terms" | wc -l)
		[ "$theirs" -gt 0 ] && overlaps+="$(ratio "$shared" "$theirs")"$'\n'
	done < <(find "$docs_folder" -name '*.pdf' -type f -print0)
	[ -n "$overlaps" ] || return 0
	local spread
	spread=$(printf '%s' "$overlaps" | stats)
	row "words of each of $n PDFs vs pdftotext (share)" "ratio" "$spread" "1 1 1" \
		"$(median_of "$spread")" ">= 0.99 (least)" "$(at_least "${spread%% *}" 0.99)"
}

run_documents_bench() {
	for tool in recollindex recollq omindex pdftotext xapian-delve prlimit timeout; do
		command -v "$tool" >/dev/null || { echo "run_benchmarks: $tool is missing" >&2; exit 1; }
	done
	run_documents_found_row
	run_documents_rate_rows
	run_pdf_words_row
}
