// Upstream answers read into hits: recorded searx JSON and RSS, Atom, an
// OpenSearch description, hostile answers (entity bombs, external
// entities, scripts, links of other schemes, broken XML, huge items), and
// random searx answers read as a whole parsed tree would be.
#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "fake_web.h"
#include "searchd_fixture.h"
#include "text/text_util.h"
#include "upstream_feed.h"
#include "upstream_gateway.h"

namespace {

using searchd::feed_error;
using searchd::feed_item;
using searchd::feed_page;
using searchd::parse_results_answer;
using searchd_test::upstream_answer;

feed_page parsed(const std::string &name)
{
	return parse_results_answer(upstream_answer(name));
}

// What a recorded answer must give: total is empty where the answer states no count, and left_out
// is the number of its entries that the reader dropped.
struct answer_case {
	const char *fixture;
	std::vector<feed_item> items;
	std::optional<unsigned long> total;
	size_t left_out;
};

class RecordedAnswer : public ::testing::TestWithParam<answer_case> {};

TEST_P(RecordedAnswer, GivesItsItemsInOrder)
{
	const answer_case &expected = GetParam();
	feed_page page = parsed(expected.fixture);
	// Sizes are asserted first because the loop below indexes both lists by the page's size.
	ASSERT_EQ(page.items.size(), expected.items.size());
	for (size_t i = 0; i < page.items.size(); ++i) {
		EXPECT_EQ(page.items[i].url, expected.items[i].url) << i;
		EXPECT_EQ(page.items[i].title, expected.items[i].title) << i;
		EXPECT_EQ(page.items[i].snippet, expected.items[i].snippet) << i;
	}
	EXPECT_EQ(page.total, expected.total);
	EXPECT_EQ(page.left_out, expected.left_out);
}

// The last fixture shows that text is carried as it came: a title may hold a whole script element
// and a link may hold a quote, since escaping belongs to whoever shows the hit. Its three dropped
// entries appear in left_out.
INSTANTIATE_TEST_SUITE_P(Fixtures, RecordedAnswer,
	::testing::Values(
		answer_case{"searx.json",
			{{"https://example.net/kernel/0", "Hit 0", "text 0"},
				// searx's JSON is text: markup in it is shown, not obeyed.
				{"https://example.net/kernel/1",
					"Kernel &amp; modules <b>guide</b>", "text 1"},
				{"https://example.net/kernel/2", "Hit 2", "text 2"}},
			1200, 0},
		answer_case{"searx_rss.xml",
			{{"https://example.net/kernel/0", "Hit 0", "text 0"},
				{"https://example.net/kernel/1", "Hit 1", "text 1"},
				{"https://example.net/kernel/2", "Hit 2", "text 2"}},
			std::nullopt, 0},
		answer_case{"atom.xml",
			{{"https://en.example.org/wiki/Linux_kernel", "Linux kernel",
				 "The Linux kernel is a free, open-source kernel."},
				{"https://en.example.org/wiki/Kernel", "Kernel (operating system)",
					"A kernel sits at the core."}},
			4230, 0},
		answer_case{"scripts.xml",
			{{"https://example.net/scripted?a=1&b=\"><script>x</script>",
				 "<script>document.body.setAttribute(\"data-ran\",\"title\")</script>"
				 "Scripted \"title\"",
				 "Plain words"},
				{"HTTPS://Example.NET:443/ok#", "Mixed case scheme", ""},
				{"ftp://ftp.example.net/pub/file.txt", "An ftp file", ""}},
			std::nullopt, 3}),
	[](const auto &info) {
		// GoogleTest takes letters, digits and underscores in a parameter's name, so
		// "searx_rss.xml" becomes "searx_rss_xml".
		std::string name = info.param.fixture;
		for (char &c : name)
			if (!isalnum(static_cast<unsigned char>(c)))
				c = '_';
		return name;
	});

// Random searx-like answers: objects whose keys are drawn from the ones the
// reader looks for and a few others, given twice at times, with values of
// every kind nested a few deep; some cut short or with a stray byte.
class searx_like_answers {
public:
	// The same seed gives the same run of answers, so a failing body comes back on the next run.
	explicit searx_like_answers(unsigned seed) : random_(seed) {}

	std::string next()
	{
		std::string out = "{";
		size_t members = pick(6);
		for (size_t i = 0; i < members; ++i) {
			if (i > 0)
				out += ",";
			bool results = pick(3) != 0;
			// Two members in three are named "results" outright, and key() can draw that name as
			// well, so one answer may well hold it twice.
			out += results ? "\"results\":" : key() + ":";
			// One "results" member in five holds any value instead of a list, such as a number, so
			// the refusal of a wrong type is met too.
			out += results && pick(5) != 0 ? results_list() : value(2);
		}
		// With no members the text is now "{}", two characters, so the pick(out.size() - 1) below
		// is pick(1), which is 0: a cut leaves "{" and a stray byte lands between the braces. A
		// cut keeps at most size - 1 characters, so the closing brace is lost each time.
		out += "}";
		// Past the opening brace, which tells the answer for JSON.
		if (pick(8) == 0)
			out.resize(1 + pick(out.size() - 1));
		else if (pick(8) == 0)
			out.insert(1 + pick(out.size() - 1), 1, "{}[],:\"x1"[pick(9)]);
		return out;
	}

private:
	// A bound of 0 would divide by zero, hence the test. The remainder leans slightly to low
	// numbers, which does not matter here.
	size_t pick(size_t below) { return below == 0 ? 0 : random_() % below; }

	std::string key()
	{
		static const char *const keys[] = {"results", "number_of_results", "url", "title",
			"content", "engine", "x"};
		return "\"" + std::string(keys[pick(std::size(keys))]) + "\"";
	}

	std::string text()
	{
		static const char *const texts[] = {"https://a.example/1", "http://b.example/x?y=1",
			"javascript:alert(1)", "Kernel <b>modules</b> &amp; more", "",
			"  spaced  out  ", "cr\\u00e8me br\\u00fbl\\u00e9e",
			"ftp://files.example/f", "quote \\\" and \\\\"};
		return "\"" + std::string(texts[pick(std::size(texts))]) + "\"";
	}

	std::string result()
	{
		std::string out = "{";
		size_t members = pick(5);
		for (size_t i = 0; i < members; ++i) {
			static const char *const fields[] = {"url", "title", "content"};
			out += i > 0 ? "," : "";
			// Three names in four come from the fields a hit is made of. They are drawn with
			// repetition, so a result may give "url" twice with different values, and both
			// readings must settle on the same one.
			out += pick(4) != 0 ? "\"" + std::string(fields[pick(3)]) + "\"" : key();
			out += ":" + (pick(4) != 0 ? text() : value(1));
		}
		return out + "}";
	}

	std::string results_list()
	{
		std::string out = "[";
		size_t count = pick(6);
		// One entry in five may be something other than an object, which the reader has to pass
		// over.
		for (size_t i = 0; i < count; ++i)
			out += (i > 0 ? "," : "") + (pick(5) != 0 ? result() : value(1));
		return out + "]";
	}

	std::string value(int depth)
	{
		// At depth 0 the pick starts at 2, which leaves out the object and the list. Each nested
		// call passes depth - 1, so value(2) nests at most two containers and the recursion ends.
		switch (depth > 0 ? pick(10) : 2 + pick(8)) {
		case 0: {
			std::string out = "{";
			size_t members = pick(4);
			for (size_t i = 0; i < members; ++i)
				out += (i > 0 ? "," : "") + key() + ":" + value(depth - 1);
			return out + "}";
		}
		case 1: {
			std::string out = "[";
			size_t count = pick(4);
			for (size_t i = 0; i < count; ++i)
				out += (i > 0 ? "," : "") + value(depth - 1);
			return out + "]";
		}
		case 2: return text();
		case 3: return std::to_string(pick(2000));
		// Adding 1 gives -1 to -10; a negative zero comes from the edge list instead.
		case 4: return "-" + std::to_string(1 + pick(10));
		case 5: return "2.5";
		case 6: return pick(2) != 0 ? "true" : "false";
		case 7: return "null";
		case 8: {
			// Numbers at the edges of 64-bit integers and of doubles.
			static const char *const edges[] = {"18446744073709551615",
				"9223372036854775808", "-9223372036854775808", "-0", "0", "1e400",
				"1E2", "-1.5e-3"};
			// The first is 2^64 - 1, the largest unsigned value, and the next two are 2^63 and
			// -2^63. "1E2" is a whole number written as a floating one, so it is no total, and
			// 1e400 is beyond a double, which makes nlohmann refuse the whole text.
			return edges[pick(std::size(edges))];
		}
		// This is 2^64, one more than an unsigned 64-bit integer holds; nlohmann reads it as a
		// double, so it does not count as a total.
		default: return "18446744073709551616";
		}
	}

	std::mt19937 random_;
};

// The plain reading of a searx answer: the whole tree parsed, then looked
// up. Gives the same answer again holding only what the reader keeps of it
// (so both go through the same item checks), or the error it must meet.
std::string plainly_kept(const std::string &body, std::string *error)
{
	// The false asks for a discarded value in place of an exception on broken text, so broken JSON
	// and JSON that is not an object share one error below.
	nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
	if (answer.is_discarded() || !answer.is_object()) {
		*error = "not a JSON object";
		return "";
	}
	auto results = answer.find("results");
	if (results == answer.end() || !results->is_array()) {
		*error = "JSON without a \"results\" list";
		return "";
	}
	nlohmann::json kept = {{"results", nlohmann::json::array()}};
	for (const nlohmann::json &result : *results) {
		// Entries that are not objects vanish here without a trace, so the reader must not count
		// them in left_out either, or the two outcomes would differ.
		if (!result.is_object())
			continue;
		nlohmann::json item = nlohmann::json::object();
		for (const char *field : {"url", "title", "content"}) {
			auto at = result.find(field);
			// A missing field, or one that is not text, becomes an empty string rather than
			// dropping the entry, so that the reader's own checks decide what happens to a hit
			// without a URL.
			item[field] =
				at != result.end() && at->is_string() ? at->get<std::string>() : "";
		}
		kept["results"].push_back(item);
	}
	auto total = answer.find("number_of_results");
	// Only a whole number from 0 to 2^64 - 1 is a total: 7 is kept, while -3, 2.5 and "7" in
	// quotes are passed over without an error.
	if (total != answer.end() && total->is_number_unsigned())
		kept["number_of_results"] = *total;
	// The text holds at least the "results" list, so it is not empty; callers rely on that to take
	// an empty string as a sign of an error.
	return kept.dump();
}

// A page, or the error reading it, as text to compare.
std::string outcome_of(const std::string &body)
{
	try {
		feed_page page = parse_results_answer(body);
		// The totals fill the first line and each item one line after it, so a difference in
		// count, order or text shows up when two outcomes are compared.
		std::string out = "total " +
			(page.total ? std::to_string(*page.total) : std::string("none")) +
			", left out " + std::to_string(page.left_out) + "\n";
		for (const feed_item &item : page.items)
			out += item.url + " | " + item.title + " | " + item.snippet + "\n";
		return out;
	} catch (const feed_error &error) {
		// The prefix must match the one the test puts before plainly_kept's error, since the two
		// are compared as whole strings.
		return std::string("error: ") + error.what();
	}
}

TEST(SearxAnswer, IsReadAsAWholeParsedTreeWouldBeRead)
{
	searx_like_answers answers(20270102);
	size_t with_items = 0;
	for (int i = 0; i < 20000; ++i) {
		std::string body = answers.next();
		std::string error;
		std::string kept = plainly_kept(body, &error);
		// A body the plain reading refuses must fail with that very reason. Any other is compared
		// with the reading of its cleaned copy, so both sides pass through parse_results_answer
		// and differ just in what surrounds the hits.
		std::string expected = kept.empty() ? "error: " + error : outcome_of(kept);
		ASSERT_EQ(outcome_of(body), expected) << body;
		with_items += expected.find('\n') + 1 < expected.size() ? 1 : 0;
	}
	EXPECT_GT(with_items, 2000u) << "the answers should often hold items";
	// Nesting deeper than fast parsers go, beside hits.
	std::string deep = std::string(3000, '[') + std::string(3000, ']');
	// The first body nests 3000 lists under a key the reader has no use for, the second in a
	// title, where a list counts as no text. The hit must survive in both, and in the second the
	// members after the nesting must still be read.
	for (const std::string &body :
		{"{\"x\":" + deep + ",\"results\":[{\"url\":\"https://a.example/1\"}]}",
			"{\"results\":[{\"url\":\"https://a.example/1\",\"title\":" + deep +
				"}],\"number_of_results\":7}"}) {
		std::string error;
		std::string kept = plainly_kept(body, &error);
		ASSERT_FALSE(kept.empty()) << error;
		EXPECT_EQ(outcome_of(body), outcome_of(kept));
		EXPECT_NE(outcome_of(body).find("https://a.example/1"), std::string::npos);
	}
}

TEST(HostileAnswer, AnEntityBombIsRefusedUnexpanded)
{
	try {
		parsed("entities.xml");
		FAIL() << "an answer whose text needs a declared entity must be refused";
	} catch (const feed_error &error) {
		// The reason has to name the entity that was needed, which a general failure to parse
		// would not do.
		EXPECT_NE(std::string(error.what()).find("lol9"), std::string::npos)
			<< error.what();
	}
}

TEST(HostileAnswer, BrokenAnswersAreRefusedWithTheirReason)
{
	struct broken {
		std::string body;
		const char *reason;
	} cases[] = {
		{upstream_answer("invalid.xml"), "not well-formed XML: line 2"},
		{"", "an empty answer"},
		{"<html><body>Not a feed</body></html>", "its root is <html>"},
		{"plain words", "neither XML nor JSON"},
		{"{\"results\": 3}", "without a \"results\" list"},
		{"{\"results\": [", "not a JSON object"},
		{std::string(100000, '<'), "not well-formed XML"},
	};
	// Each reason is a fragment looked for within the message, so the wording around it may
	// change.
	for (const broken &each : cases) {
		try {
			parse_results_answer(each.body);
			// The cut to 40 characters keeps the body of 100,000 brackets out of the test's
			// output.
			ADD_FAILURE() << "taken: " << each.body.substr(0, 40);
		} catch (const feed_error &error) {
			EXPECT_NE(std::string(error.what()).find(each.reason), std::string::npos)
				<< error.what();
		}
	}
}

TEST(HostileAnswer, HugeAnswersAreCutToTheCaps)
{
	std::string huge_title(2000, 'T');
	std::string body = "<rss><channel>";
	// 1500 items are more than the cap, and each title of 2000 bytes and text of 5000 is over its
	// own cap as well, so all three limits are at work in one answer.
	for (int i = 0; i < 1500; ++i)
		body += "<item><title>" + huge_title + "</title><link>https://example.net/" +
			std::to_string(i) + "</link><description>" + std::string(5000, 'd') +
			"</description></item>";
	body += "<item><title>long link</title><link>https://example.net/" +
		std::string(2000, 'x') + "</link></item></channel></rss>";
	feed_page page = parse_results_answer(body);
	ASSERT_EQ(page.items.size(), searchd::FEED_ITEMS_MAX);
	// Links are numbered from 0, so the last one kept being 999 means that the first thousand stay
	// and later items are dropped.
	EXPECT_EQ(page.items.back().url, "https://example.net/999");
	for (const feed_item &item : page.items) {
		ASSERT_LE(item.title.size(), searchd::FEED_TITLE_BYTES_MAX);
		ASSERT_LE(item.snippet.size(), searchd::FEED_SNIPPET_BYTES_MAX);
	}
	// The dots that mark a cut count towards the cap, as the size check above covers the title
	// with them.
	EXPECT_EQ(page.items[0].title.substr(page.items[0].title.size() - 3), "...");
}

TEST(HostileAnswer, TextsAreCutAtACharacterBoundary)
{
	std::string accents;
	// Each accent takes two bytes in UTF-8, so the title is 1 + 1200 = 1201 bytes. The leading x
	// puts the accents at odd offsets: a cut after an even number of bytes, such as 2, would keep
	// half a character.
	for (int i = 0; i < 600; ++i)
		accents += "\u00e9";
	feed_page page = parse_results_answer(
		"{\"results\":[{\"url\":\"https://example.net/a\",\"title\":\"x" + accents +
		"\"}]}");
	ASSERT_EQ(page.items.size(), 1u);
	EXPECT_TRUE(is_valid_utf8(page.items[0].title)) << page.items[0].title;
	EXPECT_LE(page.items[0].title.size(), searchd::FEED_TITLE_BYTES_MAX);
}

// Neither a file nor a URL an answer names is read: an entity such an answer
// needs makes it refused.
TEST(HostileAnswer, ExternalEntitiesReachNothing)
{
	// This server would answer any request with a DTD and keeps a list of what was asked, so a
	// fetch made while parsing would show in targets().
	searchd_test::fake_web web([](const std::string &) {
		return searchd_test::fake_reply{200, "application/xml-dtd", "<!ENTITY x 'y'>", {},
			{}, false};
	});
	std::string body = upstream_answer("external_entity.xml");
	// The recorded address is pointed at the server above; its 11 characters make way for the port
	// that server got.
	body.replace(body.find("127.0.0.1:9"), 11, "127.0.0.1:" + std::to_string(web.port()));
	try {
		parse_results_answer(body);
		ADD_FAILURE() << "an answer that needs an external entity must be refused";
	} catch (const feed_error &error) {
		EXPECT_NE(std::string(error.what()).find("not found"), std::string::npos)
			<< error.what();
	}
	// Takes out the reference to the remote entity, ten characters and the one after them, so that
	// the second parse gets past it and is refused for the entity named secret instead.
	body.erase(body.find("  %remote;"), 11);
	try {
		parse_results_answer(body);
		ADD_FAILURE() << "an answer that needs an external entity must be refused";
	} catch (const feed_error &error) {
		EXPECT_NE(std::string(error.what()).find("secret"), std::string::npos)
			<< error.what();
	}
	// Covers both parses: neither may have sent a request, whatever reason it gave for its
	// refusal.
	EXPECT_TRUE(web.targets().empty());
}

TEST(Description, GivesTheRssTemplateMadeAbsolute)
{
	searchd::feed_template found =
		searchd::parse_description(upstream_answer("description.xml"),
			"http://127.0.0.1:8888/os.xml");
	// The address of the description supplies the scheme, host and port, while the placeholders
	// stay as they are, with the question mark of the optional ones.
	EXPECT_EQ(found.url,
		"http://127.0.0.1:8888/rss?q={searchTerms}&start={startIndex}&n={count?}&lang={language?}");
	EXPECT_EQ(found.index_offset, 0);
	EXPECT_EQ(found.page_offset, 1);
	// The start of 20 and the count of 10 go into the URL, and the page number 2 does not show
	// because this template has no place for it. The space becomes a plus sign and the language a
	// star.
	EXPECT_EQ(searchd::filled_template(found, "kernel module", 20, 2, 10),
		"http://127.0.0.1:8888/rss?q=kernel+module&start=20&n=10&lang=*");
	EXPECT_THROW(searchd::parse_description(upstream_answer("atom.xml"), "http://x/"),
		feed_error);
}

TEST(Links, OnlyHttpHttpsAndFtpAreFollowed)
{
	for (const char *url : {"http://a.example/", "HTTPS://a.example/x", "ftp://a.example/f"})
		EXPECT_TRUE(searchd::is_followable_link(url)) << url;
	for (const char *url : {"javascript:alert(1)", "data:text/html,x", "file:///etc/passwd",
		     "mailto:a@b", "http:relative", "https://", "//a.example/", ""})
		EXPECT_FALSE(searchd::is_followable_link(url)) << url;
}

}  // namespace
