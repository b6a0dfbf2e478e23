// The upstream reader's speed beside libxml2's own streaming reader doing
// nothing with the same bytes: an RSS 2.0 answer of 1000 items, as searx
// gives them (title, link, a sentence of description). Both report MB/s.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <string>

#include "opensearch_namespace.h"
#include "upstream_feed.h"

namespace {

const int ITEMS = 1000;

std::string rss_answer()
{
	// The namespace macro is a string literal joined in at compile time; totalResults repeats
	// ITEMS by hand, so change both together.
	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
			  "xmlns:opensearch=\"" OPENSEARCH_NAMESPACE "\">\n<channel>\n"
			  "<title>Searx search: kernel module</title>\n"
			  "<opensearch:totalResults>1000</opensearch:totalResults>\n";
	// Each title carries an escaped ampersand, so a reader has an entity to decode in every item;
	// i = 7 gives "part 7 &amp; more".
	for (int i = 0; i < ITEMS; ++i)
		out += "<item>\n<title>Kernel module loading, part " + std::to_string(i) +
			" &amp; more</title>\n<link>https://docs.example.org/kernel/modules/" +
			std::to_string(i) +
			".html</link>\n<description>How a kernel module is built, loaded and "
			"unloaded, with its parameters and the headers it needs.</description>\n"
			"</item>\n";
	return out + "</channel>\n</rss>\n";
}

const std::string &answer()
{
	// Built on the first call and kept until exit, so both benchmarks read the same bytes.
	static const std::string text = rss_answer();
	return text;
}

void BM_upstream_reader(benchmark::State &state)
{
	size_t items = 0;
	for (auto _ : state)
		items += searchd::parse_results_answer(answer()).items.size();
	// The sum runs over all iterations, so 3 of them must give 3000; a parse that stopped early
	// would otherwise pass for a fast one.
	if (items != static_cast<size_t>(ITEMS) * state.iterations())
		state.SkipWithError("not every item was read");
	state.SetBytesProcessed(static_cast<int64_t>(answer().size()) * state.iterations());
}
BENCHMARK(BM_upstream_reader);

void BM_libxml2_reader_alone(benchmark::State &state)
{
	for (auto _ : state) {
		// A reader only moves forward, so each pass needs a new one, and its setup and release
		// count in the time.
		xmlTextReaderPtr reader = xmlReaderForMemory(answer().data(),
			static_cast<int>(answer().size()), nullptr, nullptr, XML_PARSE_NONET);
		// Read gives 1 per node, 0 at the end and -1 on an error, so both of the latter end the
		// loop.
		while (xmlTextReaderRead(reader) == 1) {
		}
		xmlFreeTextReader(reader);
	}
	state.SetBytesProcessed(static_cast<int64_t>(answer().size()) * state.iterations());
}
BENCHMARK(BM_libxml2_reader_alone);

}  // namespace
