// Against a real searx (Debian's searx-run), started once for this binary
// on a free port with one json_engine pointed at a fake web engine of the
// test's own on 127.0.0.1: the service's results, page by page, are
// searx's, in searx's order; searx's RSS reads the same; and through a
// real FUSE mount of the volume `ls MNT/'?words'` lists them as bookmarks
// with their URLs and (the volume taking excerpts) snippets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sys/xattr.h>
#include <thread>

#include "child_process.h"
#include "fake_web.h"
#include "searchd_fixture.h"
#include "text/text_util.h"
#include "upstream_feed.h"

namespace {

using searchd_test::child_process;
using searchd_test::fake_reply;
using searchd_test::fake_web;
using searchd_test::hit_entries;

// Ranks run on across engine pages in steps of this size, so the 25 hits the first test asks for
// take three pages and the 50 of the mount test take five.
const int HITS_PER_ENGINE_PAGE = 10;
const char SEARX_PROGRAM[] = "/usr/bin/searx-run";

// The fake engine's hits for `words`: ten a page, as many pages as asked.
std::string engine_url(const std::string &words, int rank)
{
	// The rank makes each URL distinct, so a hit lost, doubled or out of order shows up when the
	// tests compare URLs by rank.
	return "https://example.net/" + std::to_string(rank) + "?about=" + form_encode(words);
}
std::string engine_title(const std::string &words, int rank)
{
	// The words go into the JSON of engine_page unescaped, so they must hold no quote or
	// backslash. The mount test also looks titles up as file names, which rules out a slash.
	return "Hit " + std::to_string(rank) + " on " + words;
}

fake_reply engine_page(const std::string &target)
{
	std::smatch found;
	std::string words;
	// Decoding gives back the plain words, so the titles and URLs made here equal those the tests
	// build from the same words. Without a q parameter the words stay empty.
	if (std::regex_search(target, found, std::regex("[?&]q=([^&]*)")))
		percent_decode(found[1].str(), true, words);
	// Pages count from 1 and ranks from 0: p=3 gives ranks 20 to 29, and a request without p gets
	// ranks 0 to 9.
	int page = std::regex_search(target, found, std::regex("[?&]p=([0-9]+)"))
		? std::stoi(found[1])
		: 1;
	std::string body = "{\"r\":[";
	for (int i = 0; i < HITS_PER_ENGINE_PAGE; ++i) {
		int rank = (page - 1) * HITS_PER_ENGINE_PAGE + i;
		body += std::string(i > 0 ? "," : "") + "{\"u\":\"" + engine_url(words, rank) +
			"\",\"t\":\"" + engine_title(words, rank) + "\",\"c\":\"snippet " +
			std::to_string(rank) + "\"}";
	}
	// Every page is full whatever its number, so the engine never runs out and the count of hits
	// is set by whoever asks.
	return {200, "application/json", body + "]}", {}, {}, false};
}

// The engine entry must agree with engine_page: q and p in search_url are the parameters it reads,
// and r, u, t and c are the JSON keys it writes. The text is YAML, so the indentation inside the
// strings carries meaning.
std::string searx_settings(unsigned short port, uint16_t engine_port)
{
	return "general:\n  debug: false\n  instance_name: searx\n"
	       "search:\n  safe_search: 0\n  autocomplete: ''\n  default_lang: ''\n"
	       "  ban_time_on_fail: 5\n  max_ban_time_on_fail: 120\n"
	       "server:\n  port: " +
		std::to_string(port) +
		"\n  bind_address: 127.0.0.1\n  secret_key: test-only\n  base_url: false\n"
		"  image_proxy: false\n  http_protocol_version: '1.0'\n  method: GET\n"
		"ui:\n  static_path: /usr/share/python3-searx/static\n"
		"  templates_path: /usr/share/python3-searx/templates\n  default_theme: oscar\n"
		"  default_locale: ''\n  theme_args:\n    oscar_style: logicodev\n"
		"outgoing:\n  request_timeout: 3.0\n  pool_connections: 10\n  pool_maxsize: 10\n"
		"engines:\n  - name: fake\n    engine: json_engine\n    shortcut: fk\n"
		"    categories: general\n    paging: true\n"
		"    search_url: http://127.0.0.1:" +
		std::to_string(engine_port) +
		"/s?q={query}&p={pageno}\n    results_query: r\n    url_query: u\n"
		"    title_query: t\n    content_query: c\n    enable_http: true\n"
		"    timeout: 3.0\nlocales:\n  en: English\n"
		"doi_resolvers:\n  doi.org: 'https://doi.org/'\ndefault_doi_resolver: 'doi.org'\n";
}

// Takes each entry's link as it stands in the markup, from the marker to the closing quote,
// without undoing HTML escapes. Comparing with engine_url works because those URLs have a single
// parameter and so no ampersand.
std::vector<std::string> page_urls(const std::string &page)
{
	const std::string marker = "<p class=g><a class=l href=\"";
	std::vector<std::string> urls;
	for (const std::string &entry : hit_entries(page)) {
		size_t start = entry.find(marker) + marker.size();
		urls.push_back(entry.substr(start, entry.find("\">", start) - start));
	}
	return urls;
}

class Searx : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Leaves searx_ null, which SetUp takes as the sign to skip each test.
		if (access(SEARX_PROGRAM, X_OK) != 0)
			return;
		dir_ = new searchd_test::scratch_dir;
		// The engine comes before the settings, which need its port, and the settings before
		// searx, which reads them at its start.
		engine_ = new fake_web(engine_page);
		searx_port_ = searchd_test::free_port();
		std::string settings = dir_->path("settings.yml");
		searchd_test::write_file(settings, searx_settings(searx_port_, engine_->port()));
		searx_ = new child_process({SEARX_PROGRAM}, {"SEARX_SETTINGS_PATH=" + settings});
		// The result is not checked here: SetUp looks again and fails the test with searx's own
		// error output.
		searchd_test::wait_for_listener(searx_port_, 20000);
	}
	static void TearDownTestSuite()
	{
		// Searx goes first, as it uses the engine and the settings file in the folder. When
		// nothing was started the pointers are null and deleting them does nothing.
		delete searx_;
		delete engine_;
		delete dir_;
		searx_ = nullptr;
		engine_ = nullptr;
		dir_ = nullptr;
	}
	void SetUp() override
	{
		if (searx_ == nullptr)
			GTEST_SKIP() << SEARX_PROGRAM << " is missing: install searx (./run deps)";
		ASSERT_TRUE(searchd_test::wait_for_listener(searx_port_, 100))
			<< "searx did not start: " << searx_->errors();
	}
	static std::string searx_url()
	{
		// The slash at the end matters: the RSS upstream appends "search?..." directly.
		return "http://127.0.0.1:" + std::to_string(searx_port_) + "/";
	}

	static searchd_test::scratch_dir *dir_;
	static fake_web *engine_;
	static child_process *searx_;
	static unsigned short searx_port_;
};

searchd_test::scratch_dir *Searx::dir_ = nullptr;
fake_web *Searx::engine_ = nullptr;
child_process *Searx::searx_ = nullptr;
unsigned short Searx::searx_port_ = 0;

TEST_F(Searx, TheServiceGivesSearxsHitsInItsOrderPageByPage)
{
	searchd::server_options options;
	options.upstreams = {searx_url()};
	searchd_test::served_index service("", options);
	std::string words = "kernel module";
	searchd_test::raw_reply reply =
		service.get("/search?hl=en&ie=UTF-8&oe=UTF-8&num=25&q=kernel+module");
	ASSERT_EQ(reply.status(), 200) << reply.body();
	std::vector<std::string> urls = page_urls(reply.body());
	ASSERT_EQ(urls.size(), 25u) << reply.body();
	for (int rank = 0; rank < 25; ++rank)
		EXPECT_EQ(urls[rank], engine_url(words, rank));
	EXPECT_NE(hit_entries(reply.body())[3].find(
			  ">Hit 3 on <b>kernel</b> <b>module</b></a><br>snippet 3<br>"),
		std::string::npos)
		<< hit_entries(reply.body())[3];
	// The window starts inside what the first request covered: start=10 must give rank 10 first.
	searchd_test::raw_reply second =
		service.get("/search?hl=en&num=10&start=10&q=kernel+module");
	std::vector<std::string> later = page_urls(second.body());
	ASSERT_EQ(later.size(), 10u);
	EXPECT_EQ(later[0], engine_url(words, 10));
	// searx's own RSS says the same.
	searchd::server_options rss_options;
	rss_options.upstreams = {
		searx_url() + "search?q={searchTerms}&format=rss&pageno={startPage}"};
	searchd_test::served_index rss_service("", rss_options);
	EXPECT_EQ(page_urls(rss_service.get("/search?num=25&q=kernel+module").body()), urls);
}

// `sorvexfs mount -f` at a new point, searching the service at `port`.
class mounted_volume {
public:
	mounted_volume(const searchd_test::scratch_dir &dir, uint16_t port)
		: point_(dir.path("mnt")), runtime_(dir.path("run"))
	{
		// Both folders must exist before the child starts, since it mounts on one and is given the
		// other as its runtime folder.
		std::filesystem::create_directories(point_);
		std::filesystem::create_directories(runtime_);
		std::string settings = dir.path("sorvexfs.settings");
		searchd_test::write_file(settings, "server 127.0.0.1\nexcerpts true\n");
		mount_ = std::make_unique<child_process>(std::vector<std::string>{SORVEXFS_PROGRAM,
								 "mount", "-f", "--settings",
								 settings, "--server-port",
								 std::to_string(port), point_},
			std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_});
	}
	~mounted_volume()
	{
		// Unmounts before stopping the process that serves the mount; -z detaches it even if
		// something still has it open.
		run_program({"fusermount3", "-u", "-z", point_});
		mount_->stop(SIGTERM);
	}
	bool wait_until_up() const
	{
		// Up to 100 looks, 100 ms apart, so about ten seconds. The file is opened anew each time
		// to read the current mounts, and the spaces around the point keep a longer path from
		// matching.
		for (int i = 0; i < 100; ++i) {
			std::ifstream mounts("/proc/self/mounts");
			std::string line;
			while (std::getline(mounts, line))
				if (line.find(" " + point_ + " fuse.sorvexfs ") !=
					std::string::npos)
					return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		return false;
	}
	const std::string &point() const { return point_; }
	const std::string &errors() const { return mount_->errors(); }

private:
	// Declared before mount_, so both paths are set when the constructor builds the command line.
	std::string point_, runtime_;
	std::unique_ptr<child_process> mount_;
};

std::string attribute(const std::string &path, const char *name)
{
	char value[2048];
	// A missing attribute, or one longer than the buffer, makes getxattr return -1 and reads as
	// "", the same as an empty one.
	ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
	return length < 0 ? "" : std::string(value, length);
}

TEST_F(Searx, TheMountListsSearxsHitsAsBookmarks)
{
	if (access("/dev/fuse", R_OK | W_OK) != 0)
		GTEST_SKIP()
			<< "/dev/fuse is missing or not usable: FUSE mounts cannot be tested here";
	// Picked beforehand because the service and the mount must both be told the same number.
	uint16_t port = searchd_test::free_port();
	child_process service({SEARCHD_PROGRAM, "serve", "--listen",
		"127.0.0.1:" + std::to_string(port), "--upstream", searx_url()});
	ASSERT_TRUE(service.wait_for_line("serving upstream", 5000)) << service.errors();
	// Declared after the service, so it is unmounted while the service still runs.
	mounted_volume volume(*dir_, port);
	ASSERT_TRUE(volume.wait_until_up()) << volume.errors();
	std::string words = "tomato soup";
	std::string folder = volume.point() + "/?" + words;
	std::map<std::string, std::pair<std::string, std::string>> bookmarks;  // URL, excerpt
	for (const auto &entry : std::filesystem::directory_iterator(folder))
		bookmarks[entry.path().filename().string()] = {attribute(entry.path().string(),
								       "user.META:url"),
			attribute(entry.path().string(), "user.SORVEX:excerpt")};
	ASSERT_EQ(bookmarks.size(), 50u) << volume.errors();
	// A title missing from the map yields a pair of empty strings, which fails the comparison;
	// with the size checked above, the folder holds these 50 names and no others.
	for (int rank = 0; rank < 50; ++rank)
		EXPECT_EQ(bookmarks[engine_title(words, rank)],
			std::make_pair(engine_url(words, rank), "snippet " + std::to_string(rank)))
			<< rank;
}

}  // namespace
