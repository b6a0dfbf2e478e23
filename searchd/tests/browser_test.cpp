// In a real browser: headless Chromium loads a results page that fuses the
// index with a hostile upstream's hits (scripts in titles and snippets,
// javascript: and data: links), and /opensearch.xml. The DOM it builds
// shows that no script ran, that the page names its search description,
// that the hits' links are the page's links, and that the description
// reads as XML with this service's templates.
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include "child_process.h"
#include "fake_web.h"
#include "searchd_fixture.h"

namespace {

const char CHROMIUM[] = "/usr/bin/chromium";
const char HIT_MARKER[] = "<p class=g><a class=l href=\"";

// The DOM Chromium builds from `url`, as --dump-dom prints it.
std::string rendered_dom(const std::string &url, const searchd_test::scratch_dir &dir)
{
	std::string out = dir.path("dom.html");
	// Chromium prints the DOM on its standard output, which is kept in a file.
	std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > " + out, "sh", CHROMIUM,
		"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
		"--disable-background-networking", "--disable-component-update", "--disable-sync",
		"--user-data-dir=" + dir.path("profile")};
	if (geteuid() == 0)
		argv.push_back("--no-sandbox");
	argv.push_back("--dump-dom");
	argv.push_back(url);
	program_result run = run_program(argv, 30000);
	EXPECT_EQ(run.exit_status, 0) << run.err;
	return searchd_test::read_file(out);
}

std::string unescaped(std::string text)
{
	for (size_t at = text.find("&amp;"); at != std::string::npos;
		at = text.find("&amp;", at + 1))
		text.replace(at, 5, "&");
	return text;
}

class Browser : public searchd_test::indexed_suite {
protected:
	void SetUp() override
	{
		if (access(CHROMIUM, X_OK) != 0)
			GTEST_SKIP() << CHROMIUM << " is missing: install chromium (./run deps)";
	}
	searchd_test::scratch_dir dir;
};

TEST_F(Browser, RunsNoScriptOfTheHitsAndFindsTheSearchLinkAndTheHits)
{
	std::string hostile = searchd_test::upstream_answer("scripts.xml");
	searchd_test::fake_web upstream([&](const std::string &) {
		return searchd_test::fake_reply{200, "application/rss+xml", hostile, {}, {}, false};
	});
	searchd::server_options options;
	options.upstreams = {upstream.base() + "/?q={searchTerms}"};
	searchd_test::served_index service(index_path(), options);
	std::string target = "/search?hl=en&num=20&q=kernel";
	std::string page = service.get(target).body();
	std::vector<std::string> expected;
	for (const std::string &entry : searchd_test::hit_entries(page)) {
		size_t start = entry.find(HIT_MARKER) + sizeof HIT_MARKER - 1;
		expected.push_back(entry.substr(start, entry.find("\">", start) - start));
	}
	ASSERT_EQ(expected.size(), 5u) << page;

	std::string base = "http://127.0.0.1:" + std::to_string(service.port());
	std::string dom = rendered_dom(base + target, dir);
	ASSERT_NE(dom.find("</body>"), std::string::npos) << dom;
	// Each script would mark the body: data-ran="title" and the like.
	EXPECT_NE(dom.find("</head><body>"), std::string::npos) << "a script ran: " << dom;
	EXPECT_EQ(dom.find("data-ran="), std::string::npos) << "a script ran: " << dom;
	EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
	EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
	EXPECT_NE(dom.find("<link rel=\"search\" type=\"application/opensearchdescription+xml\" "
			   "title=\"Sorvex\" href=\"/opensearch.xml\">"),
		std::string::npos)
		<< dom;
	std::vector<std::string> links;
	std::regex hit_link("<a class=\"l\" href=\"([^\"]*)\">");
	for (std::sregex_iterator at(dom.begin(), dom.end(), hit_link), end; at != end; ++at)
		links.push_back(unescaped((*at)[1]));
	EXPECT_EQ(links, expected);
	EXPECT_NE(dom.find("&lt;script&gt;document.body.setAttribute"), std::string::npos)
		<< "the scripted title is shown as text";

	std::string description = rendered_dom(base + "/opensearch.xml", dir);
	EXPECT_NE(description.find("<OpenSearchDescription"), std::string::npos) << description;
	EXPECT_NE(description.find("template=\"" + base + "/search?q={searchTerms}\""),
		std::string::npos)
		<< description;
	EXPECT_EQ(service.get("/opensearch.xml")
			  .text.find("Content-Type: application/opensearchdescription+xml"),
		service.get("/opensearch.xml").text.find("Content-Type: "))
		<< "a client that does not ask for a page gets the description's own type";
}

}  // namespace
