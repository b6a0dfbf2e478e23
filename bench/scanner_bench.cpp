// Speed of the results-page scanner beside a single memmem pass over the same
// bytes, on generated pages of 10 KB, 100 KB and 1 MB: hits with their two links,
// and bare hits, where a link search from the cursor would find nothing before
// the end of the page; and on pages of 10 to 1000 hits rendered by
// sorvexfs-searchd's own page code, where it is also set beside a plain parse of
// the same markers with std::string_view::find, the way one would first write
// it (find_service_page), and beside itself taking excerpts
// (excerpts_service_page). The reported time is the parse alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/kernel.h"
#include "pages.h"
#include "search/parse_sorvex_html.h"
#include "search/string_utils.h"

namespace {

enum page_shape { LINKED_HITS, BARE_HITS };

using bench_clock = std::chrono::steady_clock;

// Absent from every generated page, so memmem reads all of it.
const char absent_fragment[] = "<p class=g><a class=l href=\"\x01";

std::string generated_page(size_t size, page_shape shape)
{
	std::string page =
		"<html><head><title>Sorvex Search: bench</title></head><body>\n"
		"<td nowrap>Results <b>1</b> - <b>10</b> of about <b>90000</b> for <b>bench</b></td>\n";
	for (int n = 1; page.size() < size; n++) {
		std::string id = std::to_string(n);
		page += "<p class=g><a class=l href=\"http://site" + id +
			".example/page.html\">Result <b>" + id +
			"</b> &amp; more &eacute;t&eacute;</a>";
		if (shape == LINKED_HITS)
			page += " <a class=fl href=\"http://sorvex.example/cache?u=" + id +
				"\">Cached</a> <a class=fl href=\"http://sorvex.example/related?u=" +
				id + "\">Similar pages</a>";
		page += "<br><font size=-1>An excerpt about result " + id +
			" that the scanner passes over.</font>\n";
	}
	return page + "</body></html>\n";
}

void free_results(search_result *head)
{
	while (head != nullptr) {
		search_result *next = head->next;
		kfree(head);
		head = next;
	}
}

// The markers found with std::string_view::find from the cursor each time, the
// title cut with erase and decoded by unentitify_string, each record made with
// kcalloc: the same records, statuses and order as the scanner (checked by
// same_results), without its diagnostic lines.
namespace find_parse {

const std::string_view hit_start = "<p class=g><a class=l href=\"";
const std::string_view link_start = " <a class=fl href=\"";
const std::string_view url_close = "\">";

void copy_field(char *field, size_t size, std::string_view text)
{
	size_t length = std::min(text.size(), size - 1);
	memcpy(field, text.data(), length);
	field[length] = '\0';
}

void erase_all(std::string &text, std::string_view tag)
{
	for (size_t at; (at = text.find(tag)) != std::string::npos;)
		text.erase(at, tag.size());
}

bool take_title(search_result *record, std::string_view markup)
{
	std::string raw(markup.substr(0, 279));
	erase_all(raw, "<b>");
	erase_all(raw, "</b>");
	char *title = unentitify_string(raw.c_str());
	if (title == nullptr)
		return false;
	copy_field(record->title, SEARCH_TITLE_SIZE, title);
	kfree(title);
	return true;
}

// The two link searches of a hit; false when a link's address runs to the end.
bool take_links(std::string_view page, size_t &cursor, size_t next_hit, search_result *record)
{
	for (int search = 0; search < 2; search++) {
		size_t marker = page.find(link_start, cursor);
		if (marker == std::string_view::npos)
			continue;
		if (marker > next_hit) {
			cursor = next_hit;
			continue;
		}
		size_t url = marker + link_start.size();
		size_t url_end = page.find(url_close, url);
		if (url_end == std::string_view::npos)
			return false;
		cursor = url_end + url_close.size();
		std::string_view link = page.substr(url, url_end - url);
		if (page.substr(cursor, 6) == "Cached")
			copy_field(record->cache_url, SEARCH_URL_SIZE, link);
		else if (page.substr(cursor, 7) == "Similar")
			copy_field(record->similar_url, SEARCH_URL_SIZE, link);
	}
	return true;
}

int32 parse(std::string_view page, search_result **results)
{
	page = page.substr(0, strnlen(page.data(), page.size()));
	size_t first_at = page.find(">Results <b>"), last_at = page.find("</b> - <b>");
	if (page.substr(0, 12) != "<html><head>" || page.find("Sorvex") == page.npos ||
		page.find("</head><body") == page.npos || first_at == page.npos ||
		last_at == page.npos)
		return B_BAD_VALUE;
	int32 first = (int32)strtol(page.data() + first_at + 12, nullptr, 10);
	char *after;
	strtol(page.data() + last_at + 10, &after, 10);
	size_t cursor = (size_t)(after - page.data());
	size_t next_hit = page.npos;
	int32 hits = 0;
	search_result **tail = results;
	*tail = nullptr;
	for (bool lost = false; !lost; hits++) {
		auto *record = (search_result *)kcalloc(1, sizeof(search_result));
		record->order = first + hits;
		size_t hit = next_hit != page.npos ? next_hit : page.find(hit_start, cursor);
		size_t url = hit == page.npos ? hit : hit + hit_start.size();
		size_t url_end = hit == page.npos ? hit : page.find(url_close, url);
		size_t title_end = url_end == page.npos ? url_end : page.find("</a>", url_end);
		if (title_end == page.npos) {
			kfree(record);
			break;
		}
		next_hit = page.find(hit_start, url);
		copy_field(record->url, SEARCH_URL_SIZE, page.substr(url, url_end - url));
		cursor = url_end + url_close.size();
		take_title(record, page.substr(cursor, title_end - cursor));
		cursor = title_end + 4;
		lost = !take_links(page, cursor, next_hit, record);
		*tail = record;
		tail = &record->next;
	}
	return hits;
}

}  // namespace find_parse

bool same_results(const search_result *a, const search_result *b)
{
	for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
		if (a->order != b->order || strcmp(a->title, b->title) != 0 ||
			strcmp(a->url, b->url) != 0 || strcmp(a->cache_url, b->cache_url) != 0 ||
			strcmp(a->similar_url, b->similar_url) != 0)
			return false;
	return a == nullptr && b == nullptr;
}

double seconds(bench_clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

// Hits as the service finds them for "kernel module": titles and snippets
// with matching words, which the page puts in bold, and characters it escapes.
searchd::search_results service_hits(unsigned count)
{
	searchd::search_results results;
	for (unsigned n = 1; n <= count; n++) {
		std::string id = std::to_string(n);
		searchd::search_hit hit;
		hit.id = n;
		hit.url = "http://packages.example/pool/main/linux-module-" + id + ".html";
		hit.title =
			"linux-module-" + id + " - kernel module & tools for \"device " + id + "\"";
		size_t kernel = hit.title.find("kernel");
		hit.title_matches = {{kernel, kernel + 6}, {kernel + 7, kernel + 13}};
		hit.snippet_markup = "This package provides the <b>kernel</b> <b>module</b> for "
				     "device " +
			id +
			", built against the running <b>kernel</b> &amp; its headers, "
			"with tools to load it at boot &#39;early&#39;.";
		results.hits.push_back(hit);
	}
	results.estimated_total = count * 4;
	return results;
}

std::string service_page(unsigned hits)
{
	searchd::search_results results = service_hits(hits);
	searchd::results_view view;
	view.words = "kernel module";
	view.num = hits;
	view.seconds = 0.012;
	view.base_url = "http://127.0.0.1:8080";
	view.results = &results;
	return searchd::results_page(view).with_time(view.seconds);
}

typedef int32 (*parser)(const std::string &page, search_result **results);

int32 scanner_parse(const std::string &page, search_result **results)
{
	return sorvex_parse_results(page.c_str(), (int32)page.size(), results);
}

int32 plain_find_parse(const std::string &page, search_result **results)
{
	return find_parse::parse(page, results);
}

// Each iteration times the parse, then one memmem pass over the same bytes.
void scan(benchmark::State &state, const std::string &page, parser parse)
{
	double parse_seconds = 0, memmem_seconds = 0;
	int32 hits = 0;
	for (auto _ : state) {
		search_result *results = nullptr;
		bench_clock::time_point start = bench_clock::now();
		hits = parse(page, &results);
		bench_clock::time_point parsed = bench_clock::now();
		const void *found = memmem(page.data(), page.size(), absent_fragment,
			sizeof(absent_fragment) - 1);
		benchmark::DoNotOptimize(found);
		bench_clock::time_point scanned = bench_clock::now();
		free_results(results);
		parse_seconds += seconds(parsed - start);
		memmem_seconds += seconds(scanned - parsed);
		state.SetIterationTime(seconds(parsed - start));
	}
	if (hits <= 0) {
		state.SkipWithError("the page gave no hits");
		return;
	}
	double megabytes = (double)page.size() * (double)state.iterations() / 1e6;
	state.counters["page_KB"] = (double)page.size() / 1024;
	state.counters["hits"] = hits;
	state.counters["parse_MB/s"] = megabytes / parse_seconds;
	state.counters["memmem_MB/s"] = megabytes / memmem_seconds;
	// How many memmem passes over the page one parse costs.
	state.counters["parse/memmem"] = parse_seconds / memmem_seconds;
}

void scan_page(benchmark::State &state, page_shape shape)
{
	scan(state, generated_page((size_t)state.range(0), shape), scanner_parse);
}

void scan_service_page(benchmark::State &state)
{
	scan(state, service_page((unsigned)state.range(0)), scanner_parse);
}

// The scan taking excerpts and the scan without in each iteration, on the
// same service page, each one's records freed before the other runs, and the
// two in turn first; the reported time is that with excerpts.
void excerpts_service_page(benchmark::State &state)
{
	std::string page = service_page((unsigned)state.range(0));
	double taken_seconds[2] = {0, 0};  // without, with
	int32 hits = 0;
	bool excerpts_taken = true;
	int64_t turn = 0;
	for (auto _ : state) {
		for (int n = 0; n < 2; n++) {
			bool excerpts = (n + turn) % 2 == 1;
			search_result *results = nullptr;
			bench_clock::time_point start = bench_clock::now();
			hits = sorvex_scan_results(page.c_str(), (int32)page.size(), excerpts,
				&results);
			double taken = seconds(bench_clock::now() - start);
			if (excerpts) {
				excerpts_taken = excerpts_taken && results != nullptr &&
					results->excerpt[0] != '\0';
				state.SetIterationTime(taken);
			}
			taken_seconds[excerpts] += taken;
			free_results(results);
		}
		turn++;
	}
	if (hits <= 0 || !excerpts_taken) {
		state.SkipWithError("the page gave no hits or no excerpts");
		return;
	}
	double megabytes = (double)page.size() * (double)state.iterations() / 1e6;
	state.counters["hits"] = hits;
	state.counters["with_MB/s"] = megabytes / taken_seconds[1];
	state.counters["without_MB/s"] = megabytes / taken_seconds[0];
	// How much longer a scan takes with its excerpts.
	state.counters["with/without"] = taken_seconds[1] / taken_seconds[0];
}

// The peer of scan_service_page, once its records are found to be the
// scanner's.
void find_service_page(benchmark::State &state)
{
	std::string page = service_page((unsigned)state.range(0));
	search_result *ours = nullptr, *theirs = nullptr;
	int32 hits = sorvex_parse_results(page.c_str(), (int32)page.size(), &ours);
	bool same = find_parse::parse(page, &theirs) == hits && same_results(ours, theirs);
	free_results(ours);
	free_results(theirs);
	if (!same) {
		state.SkipWithError("the find()-based parse gave other records");
		return;
	}
	scan(state, page, plain_find_parse);
}

const int64_t page_sizes[] = {10 << 10, 100 << 10, 1 << 20};

void page_sizes_of(benchmark::internal::Benchmark *b)
{
	for (int64_t size : page_sizes)
		b->Arg(size);
	b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(scan_page, linked_hits, LINKED_HITS)->Apply(page_sizes_of);
BENCHMARK_CAPTURE(scan_page, bare_hits, BARE_HITS)->Apply(page_sizes_of);
void service_hits_of(benchmark::internal::Benchmark *b)
{
	b->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(scan_service_page)->Apply(service_hits_of);
BENCHMARK(find_service_page)->Apply(service_hits_of);
BENCHMARK(excerpts_service_page)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
