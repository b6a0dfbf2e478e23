// The service against hostile clients on loopback: many slow connections,
// too many from one address, a request that trickles in, a query of
// thousands of words, forged Host lines, a search that takes too long, and indexed URLs of schemes that
// would run in a browser. Each is refused or cut off while others are
// still served.
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "index_writer.h"
#include "searchd_fixture.h"
#include "text/text_util.h"

namespace {

using searchd_test::connect_from;
using searchd_test::exchange;
using searchd_test::hit_entries;
using searchd_test::raw_reply;
using searchd_test::volume_request;

const char PARTIAL_REQUEST[] = "GET /search?q=fox HTTP/1.0\nUser-Agent: Slow";

// Connections held open until it goes.
struct held_connections {
	~held_connections()
	{
		for (int sock : socks)
			close(sock);
	}
	// Opens `count` connections from `source`, each sending `bytes`; false
	// when one cannot be made.
	bool open(uint16_t port, const std::string &source, size_t count, const std::string &bytes)
	{
		for (size_t i = 0; i < count; ++i) {
			int sock = connect_from(port, source);
			if (sock < 0)
				return false;
			socks.push_back(sock);
			searchd_test::send_all(sock, bytes);
		}
		return true;
	}
	// How many of them the server has closed, waiting up to `timeout_ms` for
	// the first (none of them gets an answer, so a readable one is closed).
	size_t closed_by_server(int timeout_ms) const
	{
		std::vector<pollfd> ready;
		for (int sock : socks)
			ready.push_back({sock, POLLIN, 0});
		if (poll(ready.data(), ready.size(), timeout_ms) <= 0)
			return 0;
		return std::count_if(ready.begin(), ready.end(),
			[](const pollfd &p) { return p.revents != 0; });
	}
	std::vector<int> socks;
};

searchd::server_options limited(unsigned per_address, unsigned request_timeout = 10)
{
	searchd::server_options options;
	options.threads = 2;
	options.max_connections_per_address = per_address;
	options.request_timeout = request_timeout;
	return options;
}

class Hostile : public searchd_test::indexed_suite {
protected:
	std::string search(const std::string &query)
	{
		return volume_request("/search?hl=en&num=5&" + query);
	}
};

TEST_F(Hostile, ManySlowConnectionsLeaveOthersServed)
{
	// Past the 1024 descriptors a select()-based server could watch.
	const size_t connections = 1100, addresses = 50;
	rlimit limit{};
	getrlimit(RLIMIT_NOFILE, &limit);
	limit.rlim_cur = limit.rlim_max;
	setrlimit(RLIMIT_NOFILE, &limit);
	if (limit.rlim_cur < 2 * connections + 200)
		GTEST_SKIP() << "too few descriptors allowed: " << limit.rlim_cur;
	searchd_test::served_index service(index_path(), limited(32));
	held_connections slow;
	for (size_t i = 0; i < connections; ++i)
		ASSERT_TRUE(slow.open(service.port(),
			"127.0.1." + std::to_string(1 + i % addresses), 1, PARTIAL_REQUEST))
			<< i;
	raw_reply reply = exchange(service.port(), search("q=fox"));
	EXPECT_EQ(reply.status(), 200);
	EXPECT_EQ(hit_entries(reply.body()).size(), 2u);
}

TEST_F(Hostile, OneAddressGetsNoMoreThanItsShareOfConnections)
{
	searchd_test::served_index service(index_path(), limited(4));
	held_connections hog;
	ASSERT_TRUE(hog.open(service.port(), "127.0.0.1", 4, PARTIAL_REQUEST));
	raw_reply fifth = exchange(service.port(), search("q=fox"));
	// Two serving threads take connections side by side, so the one turned
	// away is whichever is counted fifth: mostly the search, at times one of
	// the hog's, closed at once rather than left waiting.
	if (fifth.status() == 0) {
		EXPECT_TRUE(fifth.ended) << "closed at once, not left waiting";
		EXPECT_EQ(hog.closed_by_server(0), 0u);
	} else {
		EXPECT_EQ(fifth.status(), 200) << fifth.text.substr(0, 200);
		EXPECT_EQ(hog.closed_by_server(5000), 1u) << "five served from one address";
	}
	EXPECT_EQ(exchange(service.port(), search("q=fox"), false, 5000, "127.0.0.2").status(),
		200);
	for (int sock : hog.socks)
		close(sock);
	hog.socks.clear();
	// The server sees the hog's connections close soon, not at once (up to 5 s
	// for a sanitizer build on a loaded machine).
	int status = 0;
	for (int attempt = 0; attempt < 250 && status != 200; ++attempt) {
		status = exchange(service.port(), search("q=fox")).status();
		if (status != 200)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	EXPECT_EQ(status, 200);
}

TEST_F(Hostile, ARequestTricklingInIsCutOffAtTheRequestTimeout)
{
	searchd_test::served_index service(index_path(), limited(32, 1));
	int sock = connect_from(service.port());
	ASSERT_GE(sock, 0);
	// One byte every 200 ms never leaves the connection idle for a second,
	// but the whole request would take seven.
	std::string request = volume_request("/search?q=fox&num=5");
	size_t sent = 0;
	for (; sent < request.size(); ++sent) {
		if (!searchd_test::send_all(sock, request.substr(sent, 1)))
			break;
		pollfd ready{sock, POLLIN, 0};
		if (poll(&ready, 1, 200) > 0)
			break;
	}
	raw_reply reply = searchd_test::read_reply(sock);
	close(sock);
	EXPECT_LT(sent, request.size() / 2) << "cut off well before the request was whole";
	EXPECT_EQ(reply.status(), 408) << reply.text.substr(0, 200);
	EXPECT_TRUE(reply.ended);
	EXPECT_EQ(exchange(service.port(), search("q=fox")).status(), 200);
}

std::string words(size_t count)
{
	std::string out;
	for (size_t i = 0; i < count; ++i)
		out += (i > 0 ? "+w" : "w") + std::to_string(i % 1000);
	return out;
}

TEST_F(Hostile, AQueryOfTooManyWordsIsRefusedAtOnce)
{
	searchd_test::served_index service(index_path());
	struct row {
		const char *name;
		std::string q;
		int status;
		std::string said;
	};
	const row rows[] = {
		{"the most words", words(64), 200, "Results"},
		{"one word more", words(65), 400,
			"the query holds 65 words; at most 64 are searched"},
		{"thousands of words", words(4000), 400,
			"the query holds 4000 words; at most 64 are searched"},
	};
	for (const row &r : rows) {
		raw_reply reply = exchange(service.port(), search("q=" + r.q));
		EXPECT_EQ(reply.status(), r.status) << r.name;
		EXPECT_NE(reply.body().find(r.said), std::string::npos) << r.name;
	}
}

TEST_F(Hostile, LinksUseOnlyAPlainHostName)
{
	searchd_test::served_index service(index_path());
	std::string own = "http://127.0.0.1:" + std::to_string(service.port());
	struct row {
		const char *name;
		std::string host;
		std::string base;
	};
	const row rows[] = {
		{"name and port", "search.example:8080", "http://search.example:8080"},
		{"address", "10.1.2.3", "http://10.1.2.3"},
		{"markup", "a\"><b>", own},
		{"a path", "evil.example/x?", own},
		{"user info", "user@evil.example", own},
		{"a scheme", "javascript:alert(1)", own},
		{"port not a number", "search.example:80a", own},
		{"empty label", "search..example", own},
		{"label with a leading hyphen", "-evil.example", own},
		{"label of 63 bytes", std::string(63, 'a') + ".example",
			"http://" + std::string(63, 'a') + ".example"},
		{"label of 64 bytes", std::string(64, 'a') + ".example", own},
		{"port 65535", "search.example:65535", "http://search.example:65535"},
		{"port 65536", "search.example:65536", own},
	};
	for (const row &r : rows) {
		raw_reply reply = exchange(service.port(),
			"GET /search?q=fox HTTP/1.1\r\nHost: " + r.host + "\r\n\r\n");
		EXPECT_NE(reply.body().find("href=\"" + r.base + "/cache?id="), std::string::npos)
			<< r.name << ": " << reply.text.substr(0, 600);
	}
}

// --public-url starts every link whatever Host the client sends, without
// the slash it may end in; one that could not stand in a link as it is,
// or is no web URL, is refused before the server listens.
TEST_F(Hostile, LinksStartWithThePublicUrlWhateverTheHost)
{
	struct row {
		const char *given;
		const char *base;
	};
	const row rows[] = {
		{"https://search.example/sorvex/", "https://search.example/sorvex"},
		{"http://10.1.2.3:8080", "http://10.1.2.3:8080"},
		{"HTTP://loud.example//", "HTTP://loud.example"},
		{"javascript:alert(1)", ""},
		{"ftp://files.example", ""},
		{"https://", ""},
		{"https://search.example/\"><b>", ""},
		{"https://search example", ""},
		{"https://s\xc3\xa9"
		 "arch.example",
			""},
	};
	for (const row &r : rows) {
		searchd::server_options options;
		options.threads = 1;
		options.public_url = r.given;
		if (*r.base == '\0') {
			EXPECT_THROW(searchd_test::served_index(index_path(), options),
				searchd::server_error)
				<< r.given;
			continue;
		}
		searchd_test::served_index service(index_path(), options);
		raw_reply reply = exchange(service.port(),
			"GET /search?q=fox HTTP/1.1\r\nHost: other.example\r\n\r\n");
		EXPECT_NE(reply.body().find(std::string("href=\"") + r.base + "/cache?id="),
			std::string::npos)
			<< r.given << ": " << reply.text.substr(0, 600);
		EXPECT_NE(reply.body().find(std::string("href=\"") + r.base + "/search?hl=en&num="),
			std::string::npos)
			<< r.given;
	}
}

TEST(HostileIndex, OnlyHttpHttpsAndFileUrlsBecomeLinks)
{
	searchd_test::scratch_dir dir;
	struct row {
		const char *url;
		bool live;
	};
	const row rows[] = {
		{"javascript:alert(document.cookie)", false},
		{"JavaScript:alert(2)", false},
		{"data:text/html,<script>alert(3)</script>", false},
		{"vbscript:msgbox(4)", false},
		{"ftp://files.example/x", false},
		{"no scheme at all", false},
		{"http://plain.example/", true},
		{"HTTPS://loud.example/", true},
		{"file:///home/me/notes.txt", true},
	};
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (const row &r : rows)
			writer.add({r.url, "Lure", "lure", ""});
		writer.finish();
	}
	searchd_test::served_index service(dir.path("index"));
	std::string base = "http://127.0.0.1:" + std::to_string(service.port());
	std::vector<std::string> hits = hit_entries(service.get("/search?num=20&q=lure").body());
	ASSERT_EQ(hits.size(), std::size(rows));
	for (const row &r : rows) {
		std::string shown = "<span class=a>" + html_escape(r.url) + "</span>";
		auto hit = std::find_if(hits.begin(), hits.end(),
			[&](const std::string &h) { return h.find(shown) != std::string::npos; });
		ASSERT_NE(hit, hits.end()) << r.url;
		std::string link = hit->substr(28, hit->find("\">") - 28);
		if (r.live) {
			EXPECT_EQ(link, href_safe_url(r.url)) << r.url;
			continue;
		}
		EXPECT_EQ(link.compare(0, base.size() + 10, base + "/cache?id="), 0) << r.url;
		std::string copy = service.get(link.substr(base.size())).body();
		EXPECT_NE(copy.find("stored copy of " + html_escape(r.url) + ","),
			std::string::npos)
			<< r.url << ": " << copy;
		EXPECT_EQ(copy.find("href=\"" + href_safe_url(r.url)), std::string::npos) << r.url;
	}
}

// A search that runs past --search-seconds is stopped and answered 503,
// with the same search answered in full where there is time; the server
// goes on serving either way.
TEST(HostileIndex, ASearchPastItsTimeIsStoppedAndAnswered503)
{
	searchd_test::scratch_dir dir;
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (int i = 0; i < 2000; ++i)
			writer.add({"https://many.example/" + std::to_string(i), "Many",
				"every page says crowd " + std::to_string(i), ""});
		writer.finish();
	}
	struct row {
		const char *name;
		double seconds;
		int status;
		const char *said;
	};
	const row rows[] = {
		{"time enough", 30, 200, ">Results <b>1</b> - <b>1000</b> of about <b>2000</b>"},
		{"no time", 1e-9, 503, "the search took longer than 1e-09 s and was stopped"},
	};
	for (const row &r : rows) {
		searchd::server_options options;
		options.threads = 1;
		options.search_seconds = r.seconds;
		searchd_test::served_index service(dir.path("index"), options);
		raw_reply reply = service.get("/search?num=1000&q=crowd+OR+page");
		EXPECT_EQ(reply.status(), r.status) << r.name;
		EXPECT_NE(reply.body().find(r.said), std::string::npos)
			<< r.name << ": " << reply.body();
		EXPECT_EQ(service.get("/cache?id=7").status(), 200) << r.name;
	}
}

// The C0 controls (other than tab and newline) a page holds: none may reach
// one, from an indexed title, text, URL or file name, nor from the query.
std::string controls_in(const std::string &page)
{
	std::string found;
	for (char c : page)
		if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
			found += "\\x" + std::to_string(static_cast<unsigned char>(c));
	return found;
}

TEST(HostileIndex, ControlCharactersNeverReachAPage)
{
	searchd_test::scratch_dir dir;
	std::string tree = dir.path("tree");
	std::filesystem::create_directory(tree);
	searchd_test::write_file(tree + "/nul.txt",
		searchd_test::bytes_of("Nul\0title line\nbody with ctrlword\n"));
	searchd_test::write_file(tree + "/esc\x1b[31m\b\x01name.html",
		"<p>ctrlword in a file named with escapes</p>");
	searchd_test::write_file(dir.path("nul.jsonl"),
		searchd_test::bytes_of(
			"{\"url\": \"https://ctrl.example/a\\u001bb\", \"title\": "
			"\"Json\\u0000title\", \"text\": \"ctrlword \\u0007 bell\"}\n"));
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		searchd::read_text_tree(tree, "", writer);
		searchd::read_json_lines(dir.path("nul.jsonl"), writer);
		writer.finish();
	}
	searchd_test::served_index service(dir.path("index"));
	raw_reply found = service.get("/search?num=10&q=ctrlword");
	ASSERT_EQ(hit_entries(found.body()).size(), 3u) << found.body();
	EXPECT_EQ(controls_in(found.body()), "");
	EXPECT_NE(found.body().find(">Json title</a>"), std::string::npos) << found.body();
	std::vector<std::string> targets;
	for (int id = 1; id <= 3; ++id) {
		targets.push_back("/cache?id=" + std::to_string(id) + "&q=ctrlword");
		targets.push_back("/search?similar=" + std::to_string(id));
	}
	for (const char *query : {"%00ctrlword", "ctrlword%1b%5b31m", "%08%01ctrlword", "%7f"})
		targets.push_back(std::string("/search?q=") + query);
	for (const std::string &target : targets) {
		raw_reply reply = service.get(target);
		EXPECT_EQ(controls_in(reply.body()), "") << target;
	}
}

// The body's size a reply's Content-Length line names; 0 when none does.
size_t content_length(const std::string &reply)
{
	const std::string name = "\r\nContent-Length: ";
	size_t at = reply.find(name);
	return at == std::string::npos ? 0 : std::stoul(reply.substr(at + name.size()));
}

// A client that reads a big answer slowly keeps its connection open long
// after its answer was queued (the page, of 6 MB, is more than the sockets
// buffer); another request from the same address is served meanwhile, and
// the slow client gets its answer whole.
TEST(HostileIndex, ASlowReaderGetsItsAnswerWholeAndHoldsNoShareMeanwhile)
{
	searchd_test::scratch_dir dir;
	{
		searchd::index_writer writer(dir.path("index"),
			[](const std::string &, searchd::progress_kind) {});
		for (int i = 0; i < 1000; ++i)
			writer.add({"https://many.example/" + std::to_string(i) + "/" +
					std::string(3000, 'p'),
				"Many pages", "every page says crowd " + std::to_string(i), ""});
		writer.finish();
	}
	searchd::server_options options = limited(1);
	searchd_test::served_index service(dir.path("index"), options);
	int slow = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(slow, 0);
	int small = 4096;
	setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(service.port());
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	ASSERT_TRUE(searchd_test::send_all(slow, volume_request("/search?num=1000&q=crowd")));
	// Its answer is queued once its access line is written.
	for (int wait = 0; wait < 500 && service.log_lines().empty(); ++wait)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_FALSE(service.log_lines().empty());
	EXPECT_EQ(exchange(service.port(), volume_request("/search?num=5&q=crowd")).status(), 200)
		<< "a second connection from the address while the first is still sending";
	std::string reply;
	char piece[16384];
	for (;;) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		ssize_t got = recv(slow, piece, sizeof piece, 0);
		ASSERT_GE(got, 0) << std::strerror(errno);
		if (got == 0)
			break;
		reply.append(piece, static_cast<size_t>(got));
	}
	close(slow);
	size_t body_start = reply.find("\r\n\r\n");
	ASSERT_NE(body_start, std::string::npos);
	EXPECT_EQ(reply.size() - body_start - 4, content_length(reply));
	EXPECT_EQ(hit_entries(reply.substr(body_start + 4)).size(), 1000u);
}

}  // namespace
