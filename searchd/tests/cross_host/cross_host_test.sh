#!/usr/bin/env bash
# The service and four shard hosts in network namespaces of the test's
# own (a bridge between them, 10.77.0.0/24): two shards with two copies
# each, each copy its own xapian-tcpsrv on its own host, two links slowed
# by 0.5 ms each way. Checks, over HTTP inside the service host, that
# with every host up the pages are those of one local index; that with a
# host cut off (nftables drops all it sends and gets) no search fails and
# the other copy answers the same pages; that with both copies of a shard
# cut off the service answers 503 naming the shard, and with --partial the
# other shard's hits, said so on the page and in the log, ranked as that
# shard alone ranks them; and that once a host is back its copy is asked
# again. Every loop is bounded; everything started is ended by its id.
#
#   cross_host_test.sh SORVEXFS_SEARCHD    (root; exits 77, skipped, without
#                                           root, iproute2, nftables, vde2,
#                                           xapian-tools or curl)
set -euo pipefail
searchd=$(realpath "$1")
cd "$(dirname "$0")"

skip() { echo "cross_host_test: skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
for tool in ip nft vde_switch wirefilter xapian-tcpsrv curl; do
	command -v "$tool" >/dev/null || skip "$tool is not installed"
done

. ./hosts.sh
work=$(mktemp -d /tmp/sorvexfs-cross-host.XXXXXX)
trap 'hosts_teardown; rm -rf "$work"' EXIT
passes=0 failures=0
pass() { passes=$((passes + 1)); }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() {  # what is checked, then the command that checks it
	local what=$1
	shift
	if "$@"; then pass; else fail "$what"; fi
}
step() { echo "== $*"; }

# --- the corpus: words from a small vocabulary, so searches find many ------
awk 'BEGIN {
	split("river stone light water forest paper kernel module garden window " \
		"silver market engine valley winter summer letter orange bridge cloud", v, " ")
	srand(32)
	for (i = 1; i <= 800; i++) {
		text = ""
		for (w = 0; w < 30; w++) text = text v[int(rand() * 20) + 1] " "
		printf "{\"url\":\"https://cross.example/%d\",\"title\":\"Note %d on %s\",\"text\":\"%s\"}\n",
			i, i, v[int(rand() * 20) + 1], text
	}
}' >"$work/corpus.jsonl"
"$searchd" index --index "$work/whole" "$work/corpus.jsonl" >/dev/null 2>&1
for shard in 1 2; do
	"$searchd" index --index "$work/shard-$shard" --shard "$shard/2" "$work/corpus.jsonl" \
		>/dev/null 2>&1
done

# --- the hosts: svc, and h1 h2 (shard 1), h3 h4 (shard 2) -------------------
hosts_setup "sx$$" svc h1 h2 h3 h4
hosts_delay h2 0.5
hosts_delay h3 0.5
copy_of() { case $1 in h1 | h2) echo 1 ;; *) echo 2 ;; esac; }
for host in h1 h2 h3 h4; do
	hosts_start "$host" "tcpsrv-$host" xapian-tcpsrv --interface "$(hosts_address "$host")" \
		--port 33333 --quiet "$work/shard-$(copy_of "$host")"
done
{
	echo "remote $(hosts_address h1):33333"
	echo "replica $(hosts_address h2):33333"
	echo "remote $(hosts_address h3):33333"
	echo "replica $(hosts_address h4):33333"
} >"$work/shards.stub"
shard_options=(--shard-timeout 2 --shard-retry 2 --threads 2 --log-level info)
hosts_start svc whole "$searchd" serve --listen 127.0.0.1:8081 --index "$work/whole"
hosts_start svc shards "$searchd" serve --listen 127.0.0.1:8082 --index "$work/shards.stub" \
	"${shard_options[@]}"
hosts_start svc partial "$searchd" serve --listen 127.0.0.1:8083 \
	--index "$work/shards.stub" "${shard_options[@]}" --partial
hosts_start svc alone "$searchd" serve --listen 127.0.0.1:8084 --index "$work/shard-2"

# The status of a search, and its hits without their Cached and Similar
# links (document numbers differ between one index and shards), one a line.
search() {  # port, query string, file for the hits; prints the status
	hosts_run svc curl -s -m 10 -o "$3.page" -w '%{http_code}' "http://127.0.0.1:$1/search?$2" ||
		true
	sed 's/<p class=g>/\n&/g' "$3.page" | grep '^<p class=g>' |
		sed 's/ - <a class=fl href=.*//' >"$3" || true
}
answers() { [ "$(search "$1" "q=river&num=1" "$work/probe")" = 200 ]; }
for port in 8081 8082 8083 8084; do
	for ((try = 0; try < 100; try++)); do answers "$port" && break; sleep 0.1; done
	answers "$port" || { fail "the service at port $port never answered"; exit 1; }
done

queries=("q=river&num=50" "q=kernel+module&num=50" "q=stone+OR+paper&num=1000"
	"q=%22light+water%22&num=50" "q=garden+NOT+window&num=200&start=30" "q=silver&num=1000")
# Every query through `port` gives the pages `reference_port` gives; counts failures.
same_pages() {  # label, port, reference port
	local query status
	for query in "${queries[@]}"; do
		status=$(search "$2" "$query" "$work/got")
		search "$3" "$query" "$work/expected" >/dev/null
		if [ "$status" != 200 ]; then
			fail "$1: $query answered $status"
		elif [ ! -s "$work/expected" ] || ! cmp -s "$work/got" "$work/expected"; then
			fail "$1: $query: hits differ from port $3's"
		else
			pass
		fi
	done
}
logged() { grep -q -- "$2" "$hosts_dir/$1.log"; }

step "all hosts up: the pages of one local index"
same_pages "all up" 8082 8081
same_pages "all up, partial allowed" 8083 8081

step "h1 cut off: the other copy of shard 1 answers, no search fails"
hosts_cut h1
# Each serving thread asks its own copy first, so which thread a search meets
# decides whether h1's copy is asked: go on, a bounded number of rounds, until
# one has been.
h1_failed="$(hosts_address h1):33333 failed, passed over"
for round in $(seq 1 20); do
	same_pages "h1 cut, round $round" 8082 8081
	[ "$round" -ge 3 ] && logged shards "$h1_failed" && break
done
check "the log says h1's copy failed" logged shards "$h1_failed"

step "h1 and h2 cut off: 503 naming shard 1, or with --partial shard 2's hits"
hosts_cut h2
check "no copy of shard 1 left: 503" [ "$(search 8082 "q=river&num=50" "$work/got")" = 503 ]
check "the 503 names shard 1 and its copies" grep -q \
	"shard 1 of 2 ($(hosts_address h1):33333, $(hosts_address h2):33333) cannot be reached" \
	"$work/got.page"
same_pages "partial" 8083 8084
search 8083 "q=river&num=50" "$work/got" >/dev/null
check "the partial page says shard 1 is missing" \
	grep -q "Left out: shard 1 of 2 (.*): no copy answers" "$work/got.page"
check "the log says shard 1 is missing" logged partial "answered without shard 1 of 2"

step "h1 back: its copy is asked again, and the pages are whole again"
hosts_restore h1
back=no
for ((try = 0; try < 40; try++)); do
	if [ "$(search 8082 "q=river&num=50" "$work/got")" = 200 ]; then back=yes; break; fi
	sleep 0.25
done
check "shard 1 answers again once h1 is back" [ $back = yes ]
same_pages "h1 back" 8082 8081
for ((try = 0; try < 40; try++)); do
	search 8083 "q=river&num=50" "$work/got" >/dev/null
	grep -q "Left out: " "$work/got.page" || break
	sleep 0.25
done
same_pages "h1 back, partial allowed" 8083 8081
hosts_restore h2

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
