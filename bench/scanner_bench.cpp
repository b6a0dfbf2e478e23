// Speed of the results-page scanner beside a single memmem pass over the same
// bytes, on generated pages of 10 KB, 100 KB and 1 MB: hits with their two links,
// and bare hits, where a link search from the cursor would find nothing before
// the end of the page; and on a 1000-hit page rendered by sorvexfs-searchd's own
// page code. The reported time is the parse alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "emul/debug_log.h"
#include "host/kernel.h"
#include "pages.h"
#include "search/parse_sorvex_html.h"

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
	return searchd::results_page(view);
}

void scan(benchmark::State &state, const std::string &page)
{
	debug_log_keep(false);
	double parse_seconds = 0, memmem_seconds = 0;
	int32 hits = 0;
	for (auto _ : state) {
		search_result *results = nullptr;
		bench_clock::time_point start = bench_clock::now();
		hits = sorvex_parse_results(page.c_str(), (int32)page.size(), &results);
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
		state.SkipWithError("the generated page gave no hits");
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
	scan(state, generated_page((size_t)state.range(0), shape));
}

void scan_service_page(benchmark::State &state)
{
	scan(state, service_page((unsigned)state.range(0)));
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
BENCHMARK(scan_service_page)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
