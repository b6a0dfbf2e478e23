// The service with upstream engines, over HTTP as the volume asks it: the
// local index and two fake upstreams fused, each URL once; upstreams that
// are down, late, trickling, silent, oversized or redirecting for ever
// left out and said so (502 when nothing answered); pages asked side by
// side; the cache; searx instances and OpenSearch descriptions resolved;
// hostile answers shown harmless.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <regex>

#include "fake_web.h"
#include "searchd_fixture.h"
#include "upstream_fetch.h"
#include "upstream_gateway.h"

namespace {

using searchd_test::fake_reply;
using searchd_test::fake_web;
using searchd_test::hit_entries;
using searchd_test::raw_reply;
using searchd_test::rss_of;

const std::string VOLUME_SEARCH = "/search?hl=en&ie=UTF-8&oe=UTF-8";
// An array rather than a pointer, so that sizeof gives its length; hit_urls takes one off for the
// closing null.
const char HIT_MARKER[] = "<p class=g><a class=l href=\"";

// Each item is a title, a URL and, if given, a snippet.
fake_reply rss_reply(const std::vector<std::vector<std::string>> &items)
{
	return {200, "application/rss+xml", rss_of(items), {}, {}, false};
}

// The URL of each hit of a results page, in page order.
std::vector<std::string> hit_urls(const std::string &page)
{
	std::vector<std::string> urls;
	for (const std::string &entry : hit_entries(page)) {
		size_t start = entry.find(HIT_MARKER) + sizeof HIT_MARKER - 1;
		urls.push_back(entry.substr(start, entry.find("\">", start) - start));
	}
	return urls;
}

// The announcement line of a results page.
std::string announcement(const std::string &page)
{
	size_t start = page.find("<p class=r>");
	// A page without this line gives an empty text. If the closing tag is missing, npos - start is
	// longer than what remains, and substr stops at the end of the page.
	return start == std::string::npos ? ""
					  : page.substr(start, page.find("</p>", start) - start);
}

// A port that refuses connections while the socket is open.
struct closed_port {
	int sock = -1;
	uint16_t port = 0;
	closed_port()
	{
		// The socket is bound but does not listen, so a connection to it is refused. Keeping it
		// open holds the port, which could otherwise go to another server during the test.
		sock = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// The port in the address is still 0 here, which asks the system for a free one;
		// getsockname then reads back which it gave.
		bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
		socklen_t length = sizeof address;
		getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
		port = ntohs(address.sin_port);
	}
	~closed_port() { close(sock); }
	std::string url() const
	{
		return "http://127.0.0.1:" + std::to_string(port) + "/s?q={searchTerms}";
	}
};

class Upstreams : public searchd_test::indexed_suite {
protected:
	// A service of the fixture index (or none) and the given upstreams.
	void serve(std::vector<std::string> upstreams, bool with_index = true, double seconds = 5)
	{
		searchd::server_options options;
		options.upstreams = std::move(upstreams);
		options.upstream_seconds = seconds;
		// Longer than the 5 seconds an upstream gets by default, so a slow engine runs out of its
		// own time before the whole request does.
		options.request_timeout = 10;
		// An empty path stands for a service without an index. A second call replaces the service,
		// so its cache, kept connections and log start afresh.
		service = std::make_unique<searchd_test::served_index>(with_index ? index_path()
										  : std::string(),
			options);
	}
	raw_reply search(const std::string &query)
	{
		return service->get(VOLUME_SEARCH + "&" + query);
	}
	std::string warnings() const
	{
		std::string out;
		// Picks lines by the level word between spaces, so a test can ask for an empty result to
		// show that nothing was complained of.
		for (const std::string &line : service->log_lines())
			if (line.find(" warning ") != std::string::npos)
				out += line + "\n";
		return out;
	}

	std::unique_ptr<searchd_test::served_index> service;
};

TEST_F(Upstreams, FuseTheIndexAndTwoEnginesEachUrlOnce)
{
	fake_web first([](const std::string &) {
		return rss_reply({{"X from first", "https://example.net/x"},
			{"Kernel modules, first's copy", "https://example.org/kernel-modules",
				"first's snippet"},
			{"Y from first", "https://example.net/y"}});
	});
	// The last URL differs from the first engine's x in the case of its scheme and host, in naming
	// the default port and in an empty fragment. It must count as the same page, or x would be
	// listed twice and lose its second share of the score.
	fake_web second([](const std::string &) {
		return rss_reply({{"Y from second", "https://example.net/y", "second's snippet"},
			{"W from second", "https://example.net/w"},
			{"Z from second", "https://example.net/z", "z"},
			{"X from second", "HTTPS://Example.NET:443/x#"}});
	});
	serve({first.base() + "/rss?q={searchTerms}", second.base() + "/rss?q={searchTerms}"});
	raw_reply reply = search("num=10&q=kernel");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	std::string page = reply.body();
	// Local: kernel-modules 1, scheduler 2. Fused by 1/(60 + rank):
	// kernel-modules 1/61 + 1/62, Y 1/63 + 1/61, X 1/61 + 1/64, then the
	// scheduler and W at 1/62 each (the index, earlier, first) and Z 1/63.
	EXPECT_EQ(hit_urls(page),
		(std::vector<std::string>{"https://example.org/kernel-modules",
			"https://example.net/y", "https://example.net/x",
			"https://example.org/scheduler", "https://example.net/w",
			"https://example.net/z"}));
	std::vector<std::string> entries = hit_entries(page);
	ASSERT_EQ(entries.size(), 6u);
	EXPECT_NE(entries[0].find("Cached"), std::string::npos) << "the index's hit stands";
	EXPECT_NE(entries[0].find("<b>kernel</b>"), std::string::npos) << entries[0];
	// Both engines have this page; the title shown is the one from the engine listed first.
	EXPECT_NE(entries[2].find(">X from first</a>"), std::string::npos) << entries[2];
	EXPECT_EQ(entries[2].find("Cached"), std::string::npos) << "nothing stored upstream";
	// The first engine gave y no snippet, so the second's fills the gap even though the title is
	// not taken from there. Its apostrophe is written as an entity.
	EXPECT_NE(entries[1].find("<br>second&#39;s snippet<br>"), std::string::npos) << entries[1];
	// The sources gave nine hits, two from the index, three and four from the engines; the count
	// is of the six different URLs.
	EXPECT_NE(announcement(page).find("Results <b>1</b> - <b>6</b> of about <b>6</b>"),
		std::string::npos)
		<< announcement(page);
	EXPECT_EQ(announcement(page).find("Left out"), std::string::npos);
	// Page two of three: the fused order goes on.
	raw_reply next = search("num=2&start=2&q=kernel");
	EXPECT_EQ(hit_urls(next.body()),
		(std::vector<std::string>{"https://example.net/x",
			"https://example.org/scheduler"}));
}

TEST_F(Upstreams, OneDownStillGivesTheOthersAndSaysWhich)
{
	fake_web up([](const std::string &) {
		return rss_reply({{"Up", "https://example.net/up"}});
	});
	closed_port down;
	fake_web failing([](const std::string &) {
		return fake_reply{500, "text/plain", "oops", {}, {}, false};
	});
	// The false leaves the index out, so the one hit on the page can come from no other source
	// than the engine that is up.
	serve({up.base() + "/?q={searchTerms}", down.url(), failing.base() + "/?q={searchTerms}"},
		false);
	raw_reply reply = search("num=10&q=kernel");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	EXPECT_EQ(hit_urls(reply.body()), std::vector<std::string>{"https://example.net/up"});
	std::string said = announcement(reply.body());
	std::string down_name = "127.0.0.1:" + std::to_string(down.port);
	// For the refused connection just the name and the colon are checked, as the reason's wording
	// is not pinned here. The engine that answered 500 must have its status quoted.
	EXPECT_NE(said.find("Left out: " + down_name + ": "), std::string::npos) << said;
	EXPECT_NE(said.find("127.0.0.1:" + std::to_string(failing.port()) + ": answered 500"),
		std::string::npos)
		<< said;
	EXPECT_EQ(said.find("127.0.0.1:" + std::to_string(up.port()) + ":"), std::string::npos);
	// The log gives the whole template of the upstream, where the page gives its host and port.
	EXPECT_NE(warnings().find("upstream " + down.url() + " left out: "), std::string::npos)
		<< warnings();
}

TEST_F(Upstreams, NothingAnsweringIs502WithTheReasons)
{
	closed_port down;
	fake_web broken([](const std::string &) {
		// Status 200 alone does not make an answer: this body breaks off inside an item, so the
		// engine counts as failed like the closed port beside it, and with no index there is
		// nothing left to show.
		return fake_reply{200, "application/rss+xml", "<rss><channel><item>", {}, {},
			false};
	});
	serve({down.url(), broken.base() + "/?q={searchTerms}"}, false);
	raw_reply reply = search("num=10&q=kernel");
	EXPECT_EQ(reply.status(), 502);
	EXPECT_NE(reply.body().find("no source answered: 127.0.0.1:" + std::to_string(down.port)),
		std::string::npos)
		<< reply.body();
	EXPECT_NE(reply.body().find("not well-formed XML"), std::string::npos) << reply.body();
}

TEST_F(Upstreams, LateTricklingAndSilentOnesAreCutOffAtTheirTime)
{
	fake_web quick([](const std::string &) {
		return rss_reply({{"Quick", "https://example.net/q"}});
	});
	fake_web trickling([](const std::string &) {
		fake_reply reply = rss_reply({{"Slow", "https://example.net/slow"}});
		// At 20 ms a byte about 25 bytes arrive in the half second allowed, far fewer than even a
		// short feed needs. Bytes keep coming the whole time, so a limit on silence would not end
		// this one: the time must be set on the answer as a whole.
		reply.byte_delay = std::chrono::milliseconds(20);
		return reply;
	});
	fake_web silent([](const std::string &) {
		fake_reply reply;
		reply.never = true;
		return reply;
	});
	serve({quick.base() + "/?q={searchTerms}", trickling.base() + "/?q={searchTerms}",
		      silent.base() + "/?q={searchTerms}"},
		false, 0.5);
	auto asked = std::chrono::steady_clock::now();
	raw_reply reply = search("num=10&q=kernel");
	// Not a measure of speed: the silent one would hold the answer 30 s.
	EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));
	ASSERT_EQ(reply.status(), 200) << reply.body();
	EXPECT_EQ(hit_urls(reply.body()), std::vector<std::string>{"https://example.net/q"});
	std::string said = announcement(reply.body());
	// Both failures get the same reason, whether some bytes came or none, and it quotes the limit
	// that serve was given.
	for (const fake_web *late : {&trickling, &silent})
		EXPECT_NE(said.find("127.0.0.1:" + std::to_string(late->port()) +
				  ": no complete answer in 0.5 s"),
			std::string::npos)
			<< said;
}

TEST_F(Upstreams, OversizedAnswersAndEndlessRedirectsAreLeftOut)
{
	fake_web huge([](const std::string &) {
		// One byte more than the limit, so the check is made right at its edge.
		return fake_reply{200, "application/rss+xml",
			std::string(searchd::UPSTREAM_ANSWER_BYTES_MAX + 1, ' '), {}, {}, false};
	});
	// Each redirect leads to a URL one letter longer, so no target comes twice: a check for
	// repeated addresses would not end this, and the count of redirects has to.
	fake_web looping([](const std::string &target) {
		return fake_reply{302, "text/plain", "", {{"Location", target + "x"}}, {}, false};
	});
	// A redirect to a scheme other than the web's must fail the upstream with a reason of its own
	// and must not put the file's text on the page.
	fake_web to_file([](const std::string &) {
		return fake_reply{302, "text/plain", "", {{"Location", "file:///etc/passwd"}}, {},
			false};
	});
	serve({huge.base() + "/?q={searchTerms}", looping.base() + "/?q={searchTerms}",
		      to_file.base() + "/?q={searchTerms}"},
		false);
	raw_reply reply = search("num=10&q=kernel");
	EXPECT_EQ(reply.status(), 502);
	EXPECT_NE(reply.body().find("answer over 4 MiB"), std::string::npos) << reply.body();
	EXPECT_NE(reply.body().find("more than 5 redirects"), std::string::npos) << reply.body();
	// The first request and the five redirects that are followed make six.
	EXPECT_LE(looping.targets().size(), 6u);
	EXPECT_NE(reply.body().find("127.0.0.1:" + std::to_string(to_file.port()) + ": "),
		std::string::npos)
		<< reply.body();
}

// An engine that gives ten hits a page, from startIndex.
fake_reply ten_a_page(const std::string &target)
{
	std::smatch found;
	std::regex_search(target, found, std::regex("start=([0-9]+)"));
	// A target without a start number leaves this group empty and stoi throws, so a template used
	// with this engine needs {startIndex}. For "start=11" the hits are 11 to 20, whatever count
	// was asked for.
	int first = std::stoi(found[1]);
	std::vector<std::vector<std::string>> items;
	for (int i = first; i < first + 10; ++i)
		items.push_back(
			{"Hit " + std::to_string(i), "https://example.net/" + std::to_string(i)});
	fake_reply reply = rss_reply(items);
	// The body is built again with the engine's own total, which rss_reply has no way to pass on.
	// With 200 announced, a search for 35 knows that there is more after the first ten.
	reply.body = rss_of(items, "<opensearch:totalResults>200</opensearch:totalResults>");
	return reply;
}

TEST_F(Upstreams, AsksThePagesItNeedsSideBySideAndCachesThem)
{
	fake_web paged(ten_a_page);
	serve({paged.base() + "/?q={searchTerms}&start={startIndex}&n={count}"}, false);
	// 35 hits are wanted and the engine gives ten at a time. The first request asks for all 35,
	// its answer shows the true page size, and three more requests for 11, 21 and 31 follow with a
	// count of 10. They bring 40 hits, of which the page shows 35.
	raw_reply reply = search("num=35&q=kernel+module");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	std::vector<std::string> urls = hit_urls(reply.body());
	ASSERT_EQ(urls.size(), 35u);
	for (size_t i = 0; i < urls.size(); ++i)
		EXPECT_EQ(urls[i], "https://example.net/" + std::to_string(i + 1));
	std::vector<std::string> asked = paged.targets();
	// The sort leaves out the first request, which has to come before the others because they
	// depend on its answer. Those are sent together and may arrive in any order.
	std::sort(asked.begin() + 1, asked.end());
	EXPECT_EQ(asked,
		(std::vector<std::string>{"/?q=kernel+module&start=1&n=35",
			"/?q=kernel+module&start=11&n=10", "/?q=kernel+module&start=21&n=10",
			"/?q=kernel+module&start=31&n=10"}));
	// The same words again within the cache's time: no new request.
	EXPECT_EQ(hit_urls(search("num=35&q=kernel+module").body()), urls);
	EXPECT_EQ(paged.targets().size(), 4u);
}

TEST_F(Upstreams, KeepsItsConnectionsToAnEngineForTheNextSearches)
{
	fake_web engine(ten_a_page);
	serve({engine.base() + "/?q={searchTerms}&start={startIndex}&n={count}"}, false);
	// Different words each time, so the cache cannot answer and each search makes its own request.
	// Ten hits fit in one page of this engine, so no requests run side by side, which would call
	// for more connections.
	for (const char *words : {"one", "two", "three"}) {
		raw_reply reply = search(std::string("num=10&q=") + words);
		ASSERT_EQ(reply.status(), 200) << reply.body();
		EXPECT_EQ(hit_urls(reply.body()).size(), 10u) << words;
	}
	EXPECT_EQ(engine.targets().size(), 3u);
	EXPECT_EQ(engine.connections(), 1u) << "each search on the first one's connection";
}

// The engine's first answer leaves a connection open, and the second search finds it dropped. The
// service cannot tell that from an engine that has gone until it tries anew, which it does once.
TEST_F(Upstreams, AsksOnceMoreOnANewConnectionWhenAKeptOneIsDropped)
{
	struct drop_case {
		const char *name;
		int last_dropped;  // the engine hangs up on its 2nd request up to this one
		int second_status;  // of the second search
	};
	const drop_case cases[] = {
		{"the kept connection alone dropped: asked again and answered", 2, 200},
		{"the new connection dropped too: not asked a third time", 3, 502},
	};
	for (const drop_case &each : cases) {
		// Atomic because the engine's handler counts while the test's own thread waits in search.
		std::atomic<int> requests{0};
		fake_web engine([&](const std::string &) {
			int number = ++requests;
			fake_reply reply = rss_reply({{"Hit", "https://example.net/hit"}});
			// With last_dropped 2, request 2 is dropped and request 3 answered. With 3, both are
			// dropped and no fourth request may come.
			reply.hang_up = number >= 2 && number <= each.last_dropped;
			return reply;
		});
		serve({engine.base() + "/?q={searchTerms}"}, false);
		ASSERT_EQ(search("num=10&q=first").status(), 200) << each.name;
		raw_reply second = search("num=10&q=second");
		EXPECT_EQ(second.status(), each.second_status) << each.name << second.body();
		// The same three requests are expected in both cases: the retry repeats the second
		// search's target, and failing again does not lead to another try.
		EXPECT_EQ(engine.targets(),
			(std::vector<std::string>{"/?q=first", "/?q=second", "/?q=second"}))
			<< each.name;
		// The first connection carried requests 1 and 2, and the retry opened the second.
		EXPECT_EQ(engine.connections(), 2u) << each.name;
		if (each.second_status == 200) {
			EXPECT_EQ(hit_urls(second.body()),
				std::vector<std::string>{"https://example.net/hit"});
			EXPECT_EQ(announcement(second.body()).find("Left out"), std::string::npos)
				<< each.name;
			// A drop made good by the retry is not worth a warning, as the user lost nothing.
			EXPECT_EQ(warnings(), "") << each.name;
		} else {
			EXPECT_NE(second.body().find("no source answered: 127.0.0.1:" +
					  std::to_string(engine.port())),
				std::string::npos)
				<< second.body();
		}
	}
}

TEST(UpstreamCache, KeepsAnswersWithinItsBounds)
{
	fake_web engine([](const std::string &) {
		return rss_reply({{"Hit", "https://example.net/hit", "a sentence"}});
	});
	searchd::logger quiet(searchd::log_level::error, [](const std::string &) {});
	searchd::cache_bounds bounds;
	bounds.entries = 2;
	// The checks marked "kept" hold as long as they run within 300 ms of the answer being stored,
	// so slow steps should not be put between them.
	bounds.age = std::chrono::milliseconds(300);
	searchd::upstream_gateway gateway({engine.base() + "/?q={searchTerms}"}, 5, quiet, bounds);
	// Gives the number of requests the engine has had so far: a number that stays the same means
	// that the answer came from the cache.
	auto asked = [&](const char *words) {
		EXPECT_EQ(gateway.search(words, 1).at(0).items.size(), 1u) << words;
		return engine.targets().size();
	};
	EXPECT_EQ(asked("a"), 1u);
	EXPECT_EQ(asked("a"), 1u) << "kept";
	EXPECT_EQ(asked("b"), 2u);
	// The cache holds a and b and has room for two, so c pushes out a. The next search finds b
	// still there, and the one after has to ask for a again.
	EXPECT_EQ(asked("c"), 3u);
	EXPECT_EQ(asked("b"), 3u) << "kept";
	EXPECT_EQ(asked("a"), 4u) << "two at most: the least recently used went";
	// Longer than the 300 ms an answer is kept, so a is asked for again even though it was the
	// last one used.
	std::this_thread::sleep_for(std::chrono::milliseconds(400));
	EXPECT_EQ(asked("a"), 5u) << "too old";

	// Ten bytes are less than the single hit takes, so the answer is used but not stored: both
	// searches for d reach the engine, taking its count from 5 to 7.
	bounds.bytes = 10;
	searchd::upstream_gateway small({engine.base() + "/?q={searchTerms}"}, 5, quiet, bounds);
	small.search("d", 1);
	small.search("d", 1);
	EXPECT_EQ(engine.targets().size(), 7u) << "an answer bigger than the cache is not kept";
}

TEST_F(Upstreams, ResolvesSearxInstancesAndOpenSearchDescriptions)
{
	std::string description = searchd_test::upstream_answer("description.xml");
	fake_web described([&](const std::string &target) {
		if (target == "/os.xml")
			return fake_reply{200, "application/opensearchdescription+xml", description,
				{}, {}, false};
		return rss_reply({{"Described", "https://example.net/described"}});
	});
	fake_web searx([](const std::string &target) {
		// Compares the eight characters of "/search?". Any other target gets a plain HTML page,
		// which is how the service meets the bare address of an instance before it turns to the
		// JSON search.
		if (target.compare(0, 8, "/search?") != 0)
			return fake_reply{200, "text/html", "<html><body>searx</body></html>", {},
				{}, false};
		return fake_reply{200, "application/json",
			"{\"results\":[{\"url\":\"https://example.net/searx\",\"title\":\"Searx hit\","
			"\"content\":\"from searx\"}]}",
			{}, {}, false};
	});
	serve({described.base() + "/os.xml", searx.base() + "/"}, false);
	for (int round = 0; round < 2; ++round) {
		// The words change with the round so that the cache does not answer, and what is kept
		// between rounds is the template alone. With num=1 the two engines' first hits tie at
		// 1/61, and the upstream listed first wins.
		raw_reply reply = search("num=1&q=tomato+" + std::to_string(round));
		ASSERT_EQ(reply.status(), 200) << reply.body();
		std::vector<std::string> urls = hit_urls(reply.body());
		std::sort(urls.begin(), urls.end());
		EXPECT_EQ(urls, (std::vector<std::string>{"https://example.net/described"}))
			<< "fused, the first upstream's first hit comes first";
	}
	// Each URL is read once, then its template is kept.
	EXPECT_EQ(described.targets(),
		(std::vector<std::string>{"/os.xml", "/rss?q=tomato+0&start=0&n=1&lang=*",
			"/rss?q=tomato+1&start=0&n=1&lang=*"}));
	// This engine is asked in both rounds although its hit does not fit on the page: fusing needs
	// the answers of all upstreams before it can choose.
	EXPECT_EQ(searx.targets(),
		(std::vector<std::string>{"/", "/search?q=tomato+0&format=json&pageno=1",
			"/search?q=tomato+1&format=json&pageno=1"}));
}

TEST_F(Upstreams, HostileHitsAreShownHarmless)
{
	std::string scripts = searchd_test::upstream_answer("scripts.xml");
	fake_web hostile([&](const std::string &) {
		return fake_reply{200, "application/rss+xml", scripts, {}, {}, false};
	});
	serve({hostile.base() + "/?q={searchTerms}"}, false);
	raw_reply reply = search("num=10&q=x");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	std::string page = reply.body();
	// The text of a script element may appear on the page, but with its brackets escaped, so the
	// opening tag must not be found anywhere.
	EXPECT_EQ(page.find("<script"), std::string::npos);
	EXPECT_EQ(page.find("<img"), std::string::npos);
	EXPECT_EQ(page.find("javascript:"), std::string::npos);
	EXPECT_EQ(page.find("data:"), std::string::npos);
	EXPECT_EQ(page.find("file:"), std::string::npos);
	// The quote and the brackets in the first link are percent-encoded, so they cannot end the
	// href early. The second link keeps its case, port and fragment: the form used to compare URLs
	// is not the one shown.
	EXPECT_EQ(hit_urls(page),
		(std::vector<std::string>{
			"https://example.net/scripted?a=1&b=%22%3E%3Cscript%3Ex%3C/script%3E",
			"HTTPS://Example.NET:443/ok#", "ftp://ftp.example.net/pub/file.txt"}));
}

TEST_F(Upstreams, ReadsCompressedAnswers)
{
	std::string packed =
		searchd_test::read_file(searchd_test::fixture("upstream/searx_rss.xml.gz"));
	// The body goes out packed with a header that says so; the three hits can be read if it is
	// unpacked before it is parsed.
	fake_web gzipped([&](const std::string &) {
		return fake_reply{200, "application/rss+xml", packed,
			{{"Content-Encoding", "gzip"}}, {}, false};
	});
	serve({gzipped.base() + "/?q={searchTerms}"}, false);
	raw_reply reply = search("num=3&q=kernel");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	EXPECT_EQ(hit_urls(reply.body()),
		(std::vector<std::string>{"https://example.net/kernel/0",
			"https://example.net/kernel/1", "https://example.net/kernel/2"}));
}

TEST_F(Upstreams, NoIndexOfItsOwnRefusesTheIndexsPages)
{
	fake_web up([](const std::string &) {
		return rss_reply({{"Up", "https://example.net/up"}});
	});
	serve({up.base() + "/?q={searchTerms}"}, false);
	// A stored copy and a search for similar pages both need a document of the service's own
	// index, so without one they are not found, while an ordinary search would still work.
	EXPECT_EQ(service->get("/cache?id=1").status(), 404);
	EXPECT_EQ(service->get("/search?similar=1").status(), 404);
	// The Atom form is refused as a bad request here, although the engine is up and could answer
	// the words.
	EXPECT_EQ(search("q=x&format=atom").status(), 400);
}

}  // namespace
