// Bookmarks as Linux programs open them, through a real mount: the HTML page a
// browser follows (parsed here as a browser would, to see that no URL or title
// from the page adds markup), the Desktop Entry desktop-file-validate accepts,
// the volume's own empty file, and `sorvexfs open` handing URLs to xdg-open;
// bytes that are no text stand as U+FFFD in both formats.
#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "test_support/results_page.h"
#include "helpers/served_mount.h"

namespace {

struct hit_case {
	const char *name;
	const char *title;  // markup, as the page carries it
	const char *url;
	bool followed;  // a browser is sent on to it
	const char *printed = nullptr;  // by `sorvexfs open --print`, when not the URL itself
};

// As long as the page may make a URL, every byte escaped in the HTML page: its
// contents span several pages of memory.
const std::string long_url = "http://eleven.example/?" + std::string(1000, '&');

const hit_case hit_cases[] = {
	{"a plain link with a query", "Tom &amp; Jerry", "http://one.example/a?x=1&y=2", true},
	{"a secure link in capitals", "Second", "HTTPS://two.example/", true},
	{"a file link", "Local docs", "file:///usr/share/doc/", true},
	{"a script URL", "Click me", "javascript:alert(document.cookie)", false},
	{"a data URL", "Data", "data:text/html,<script>alert(1)</script>", false},
	{"a URL holding a quote and an angle bracket", "Quoted",
		"http://three.example/a\"onmouseover=\"alert(1)<b", false},
	{"a URL holding a quote alone", "Said", "http://twelve.example/say\"hi\"", false},
	{"a URL holding angle brackets alone", "Angled", "http://thirteen.example/<b>", false},
	{"a title holding markup", "&lt;img src=x onerror=alert(1)&gt;", "http://five.example/",
		true},
	{"a title holding backslashes", "C:\\new\\q and \\\\", "http://fourteen.example/", true},
	{"a title starting with a space", " Spaced out", "http://fifteen.example/", true},
	{"an ftp link", "Archive", "ftp://six.example/pub/", true},
	{"a scheme that only starts like http", "Lookalike", "httpx://seven.example/", false},
	{"a mail link", "Mail", "mailto:someone@eight.example", false},
	{"a relative URL", "Relative", "/nine/page", false},
	{"a long URL", "Long", long_url.c_str(), true},
	{"a URL holding a space", "Spaced", "http://ten.example/a b", false,
		"http://ten.example/a%20b"},
	{"a URL holding a new line", "Broken", "http://four.example/\nExec=xterm", false,
		"http://four.example/%0AExec=xterm"},
};

std::string served_hits()
{
	std::vector<page_hit> hits;
	for (const hit_case &row : hit_cases)
		hits.push_back({row.url, row.title, "", "", ""});  // no excerpt
	return http_ok(results_page(1, hits));
}

// Text as the contents show it: a control character stands as U+FFFD.
std::string shown_text(const std::string &text)
{
	std::string shown;
	for (char c : text)
		shown += c == '\n' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
	return shown;
}

// A mount showing bookmarks in the format its arguments choose, with the page's
// hits searched for.
class bookmark_fuse_test : public served_mount_test {
protected:
	explicit bookmark_fuse_test(std::vector<std::string> format_arguments)
		: served_mount_test({loopback_script::whole(served_hits())}),
		  format(std::move(format_arguments))
	{
	}
	void SetUp() override
	{
		served_mount_test::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		program_result result = query({"hits"});
		ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
		bookmarks = lines_of(result.out);
		ASSERT_EQ(bookmarks.size(), std::size(hit_cases)) << result.out;
	}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), format.begin(), format.end());
		return arguments;
	}

	const std::vector<std::string> format;
	std::vector<std::string> bookmarks;  // in page order, one per hit case
};

class html_bookmark_fuse_test : public bookmark_fuse_test {
protected:
	html_bookmark_fuse_test() : bookmark_fuse_test({"--bookmarks", "html"}) {}
};

class desktop_bookmark_fuse_test : public bookmark_fuse_test {
protected:
	desktop_bookmark_fuse_test() : bookmark_fuse_test({"-o", "bookmarks=desktop"}) {}
};

class plain_bookmark_fuse_test : public bookmark_fuse_test {
protected:
	plain_bookmark_fuse_test() : bookmark_fuse_test({"--bookmarks", "none"}) {}
};

// One element of a parsed page: its name, attributes and text.
struct element {
	std::string name;
	std::map<std::string, std::string> attributes;
	std::string text;
};

void collect_elements(xmlNode *node, std::vector<element> *elements)
{
	for (; node != nullptr; node = node->next) {
		if (node->type != XML_ELEMENT_NODE)
			continue;
		element e{(const char *)node->name, {}, ""};
		for (xmlAttr *attr = node->properties; attr != nullptr; attr = attr->next) {
			xmlChar *value = xmlNodeGetContent((xmlNode *)attr);
			e.attributes[(const char *)attr->name] = (const char *)value;
			xmlFree(value);
		}
		xmlChar *text = xmlNodeGetContent(node);
		e.text = (const char *)text;
		xmlFree(text);
		elements->push_back(e);
		collect_elements(node->children, elements);
	}
}

// The elements of an HTML page in document order, as a browser's parser reads it.
std::vector<element> parse_page(const std::string &page)
{
	htmlDocPtr doc = htmlReadMemory(page.data(), (int)page.size(), nullptr, "utf-8",
		HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
	std::vector<element> elements;
	if (doc != nullptr)
		collect_elements(xmlDocGetRootElement(doc), &elements);
	xmlFreeDoc(doc);
	return elements;
}

std::vector<std::string> names_of(const std::vector<element> &elements)
{
	std::vector<std::string> names;
	for (const element &e : elements)
		names.push_back(e.name);
	return names;
}

const element *find_element(const std::vector<element> &elements, const std::string &name,
	const std::string &attribute = "", const std::string &value = "")
{
	for (const element &e : elements) {
		auto it = e.attributes.find(attribute);
		if (e.name == name &&
			(attribute.empty() || (it != e.attributes.end() && it->second == value)))
			return &e;
	}
	return nullptr;
}

// Reads the file with pread at off, as a program seeking into it does.
std::string read_at(const std::string &path, off_t off, size_t size)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "<open failed>";
	std::string bytes(size, '\0');
	ssize_t got = pread(fd, &bytes[0], size, off);
	close(fd);
	return got < 0 ? "<pread failed>" : bytes.substr(0, (size_t)got);
}

// The whole contents, checked against the size stat gives and against reads
// at several offsets made first, from the end backwards, so that the kernel
// asks the mount for the pages past the first one before it holds them. A
// size short of the contents cuts them, so they must close with the format's
// own ending.
std::string consistent_contents(const std::string &path, const char *name,
	const std::string &ending)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		ADD_FAILURE() << name << ": " << strerror(errno);
		return "";
	}
	const off_t size = st.st_size;
	std::vector<std::pair<off_t, std::string>> reads;
	for (off_t off : {size + 100, size, size - 1, size / 2, (off_t)1, (off_t)0})
		reads.emplace_back(off, read_at(path, off, 64));
	std::string contents = read_file(path);
	EXPECT_EQ((off_t)contents.size(), size) << name;
	EXPECT_EQ(st.st_blocks, (blkcnt_t)((contents.size() + 511) / 512)) << name;
	for (const auto &read : reads) {
		size_t from = (size_t)std::min(std::max<off_t>(read.first, 0), size);
		EXPECT_EQ(read.second, contents.substr(from, 64)) << name << " at " << read.first;
	}
	EXPECT_TRUE(contents.size() >= ending.size() &&
		contents.compare(contents.size() - ending.size(), ending.size(), ending) == 0)
		<< name << ": cut short: " << contents;
	return contents;
}

TEST_F(html_bookmark_fuse_test, a_page_that_follows_safe_urls_and_shows_the_others_as_text)
{
	const std::vector<std::string> skeleton = {"html", "head", "meta", "meta", "title", "body",
		"h1", "p"};
	for (size_t i = 0; i < bookmarks.size(); i++) {
		const hit_case &row = hit_cases[i];
		const std::string &path = bookmarks[i];
		std::string title = xattr(path, "user.META:title");
		std::string url = xattr(path, "user.META:url");
		EXPECT_EQ(url, row.url) << row.name << ": the volume keeps the URL as given";
		std::string page = consistent_contents(path, row.name, "</body>\n</html>\n");
		EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u) << row.name;

		std::vector<element> elements = parse_page(page);
		std::vector<std::string> expected = skeleton;
		if (row.followed) {
			expected.insert(expected.begin() + 4, "meta");
			expected.push_back("a");
		}
		EXPECT_EQ(names_of(elements), expected) << row.name << ": " << page;
		const element *title_element = find_element(elements, "title");
		ASSERT_NE(title_element, nullptr) << row.name;
		EXPECT_EQ(title_element->text, title) << row.name;
		const element *refresh = find_element(elements, "meta", "http-equiv", "refresh");
		const element *link = find_element(elements, "a");
		if (row.followed) {
			ASSERT_NE(refresh, nullptr) << row.name;
			EXPECT_EQ(refresh->attributes.at("content"), "0; url=" + url) << row.name;
			ASSERT_NE(link, nullptr) << row.name;
			EXPECT_EQ(link->attributes.at("href"), url) << row.name;
			EXPECT_EQ(link->text, url) << row.name;
		} else {
			EXPECT_EQ(refresh, nullptr) << row.name << ": " << page;
			EXPECT_EQ(link, nullptr) << row.name << ": " << page;
			const element *shown = find_element(elements, "p");
			ASSERT_NE(shown, nullptr) << row.name;
			EXPECT_EQ(shown->text, shown_text(url)) << row.name << ": shown as text";
		}
	}
}

TEST_F(html_bookmark_fuse_test, file_detects_an_html_page_by_its_contents)
{
	std::vector<std::string> argv = {"file", "--brief", "--mime-type"};
	argv.insert(argv.end(), bookmarks.begin(), bookmarks.end());
	program_result file = run_program(argv);
	EXPECT_EQ(file.exit_status, 0) << file.err;
	EXPECT_EQ(lines_of(file.out), std::vector<std::string>(bookmarks.size(), "text/html"));
}

TEST_F(html_bookmark_fuse_test, built_in_entries_and_folders_keep_their_own_contents)
{
	struct stat st;
	ASSERT_EQ(stat(at("README").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 288);
	EXPECT_EQ(read_file(at("README")).size(), 288u);
	ASSERT_EQ(stat(at("Author").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0) << "the person card has a URL attribute but is no bookmark";
	EXPECT_EQ(read_file(at("Author")), "");
	ASSERT_EQ(stat(at("hits").c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A string value as a Desktop Entry reader takes it: escapes undone, and a
// space at its start trimmed; an escape no reader knows stands as "<bad>".
std::string desktop_value(const std::string &raw)
{
	const std::map<char, char> escapes = {{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'},
		{'\\', '\\'}};
	size_t from = raw.find_first_not_of(' ');
	std::string value;
	for (size_t at = from == std::string::npos ? raw.size() : from; at < raw.size(); at++) {
		if (raw[at] != '\\') {
			value += raw[at];
			continue;
		}
		auto escape = at + 1 < raw.size() ? escapes.find(raw[++at]) : escapes.end();
		if (escape == escapes.end())
			return "<bad>";
		value += escape->second;
	}
	return value;
}

// The entry's keys and values as a reader takes them, in order.
std::vector<std::pair<std::string, std::string>> entry_keys(const std::string &entry)
{
	std::vector<std::pair<std::string, std::string>> keys;
	for (const std::string &line : lines_of(entry)) {
		size_t equals = line.find('=');
		if (equals != std::string::npos)
			keys.emplace_back(line.substr(0, equals),
				desktop_value(line.substr(equals + 1)));
	}
	return keys;
}

TEST_F(desktop_bookmark_fuse_test, a_valid_link_entry_with_the_url_only_when_it_is_safe)
{
	for (size_t i = 0; i < bookmarks.size(); i++) {
		const hit_case &row = hit_cases[i];
		const std::string &path = bookmarks[i];
		std::string entry = consistent_contents(path, row.name, "\n");
		// The validator reads only files named *.desktop: the bookmark is one.
		program_result valid = run_program({"desktop-file-validate", path});
		EXPECT_EQ(valid.exit_status, 0) << row.name << ": " << valid.out << valid.err;
		EXPECT_EQ(valid.out + valid.err, "") << row.name;

		EXPECT_EQ(lines_of(entry).at(0), "[Desktop Entry]") << row.name;
		std::string title = xattr(path, "user.META:title");
		std::vector<std::pair<std::string, std::string>> expected = {{"Type", "Link"},
			{"Name", title}, {"URL", row.followed ? row.url : ""}};
		if (!row.followed)
			expected.emplace_back("Comment", shown_text(row.url));
		EXPECT_EQ(entry_keys(entry), expected) << row.name << ": " << entry;
	}
}

// The mount names desktop entries as file managers know them, *.desktop; the
// volume keeps its own names, and nothing answers to a bookmark's bare name.
TEST_F(desktop_bookmark_fuse_test, bookmarks_are_named_and_found_with_desktop_at_the_end)
{
	const std::string suffix = ".desktop", folder = at("hits");
	std::vector<std::string> listed, queried;
	for (const std::string &name : listing(folder))
		if (name != "." && name != "..")
			listed.push_back(folder + "/" + name);
	queried = bookmarks;
	std::sort(listed.begin(), listed.end());
	std::sort(queried.begin(), queried.end());
	EXPECT_EQ(listed, queried) << "the listing and the query name the same files";
	for (const std::string &path : bookmarks) {
		ASSERT_GT(path.size(), suffix.size());
		std::string bare = path.substr(0, path.size() - suffix.size());
		EXPECT_EQ(path.substr(bare.size()), suffix) << path;
		struct stat st;
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
		EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
		EXPECT_EQ(read_file(path).rfind("[Desktop Entry]\n", 0), 0u) << path;
		std::string title = xattr(path, "user.META:title");
		EXPECT_EQ(bare, folder + "/" + title) << "the volume's name stays the title";
		errno = 0;
		EXPECT_NE(stat(bare.c_str(), &st), 0) << bare;
		EXPECT_EQ(errno, ENOENT) << bare;
	}
}

TEST_F(html_bookmark_fuse_test, bookmarks_keep_the_volumes_names)
{
	for (const std::string &path : bookmarks) {
		std::string name = path.substr(path.rfind('/') + 1);
		EXPECT_EQ(at("hits/" + name), at("hits/" + xattr(path, "user.META:title")));
	}
}

TEST_F(plain_bookmark_fuse_test, bookmarks_are_the_volumes_empty_files)
{
	for (const std::string &path : bookmarks) {
		struct stat st;
		ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
		EXPECT_EQ(st.st_size, 0) << path;
		EXPECT_EQ(read_file(path), "") << path;
	}
}

TEST_F(plain_bookmark_fuse_test, open_print_prints_each_url_on_one_line)
{
	std::vector<std::string> arguments = {"open", "--print"};
	arguments.insert(arguments.end(), bookmarks.begin(), bookmarks.end());
	program_result result = run_program(sorvexfs_argv(arguments));
	ASSERT_EQ(result.exit_status, 0) << result.err;
	std::vector<std::string> expected;
	for (const hit_case &row : hit_cases)
		expected.push_back(row.printed != nullptr ? row.printed : row.url);
	EXPECT_EQ(lines_of(result.out), expected);
}

TEST_F(html_bookmark_fuse_test, open_hands_safe_urls_to_xdg_open_and_refuses_the_others)
{
	// An xdg-open that notes what it was asked to open.
	temp_directory bin;
	std::string log = bin.file("opened.log");
	std::ofstream(bin.file("xdg-open"))
		<< "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\n";
	ASSERT_EQ(chmod(bin.file("xdg-open").c_str(), 0755), 0);
	std::string path_variable = "PATH=" + bin.path() + ":" + std::getenv("PATH");
	for (size_t i = 0; i < bookmarks.size(); i++) {
		const hit_case &row = hit_cases[i];
		std::vector<std::string> argv = {"env", path_variable};
		for (const std::string &arg : sorvexfs_argv({"open", bookmarks[i]}))
			argv.push_back(arg);
		program_result result = run_program(argv);
		std::string opened = read_file(log);
		std::remove(log.c_str());
		if (row.followed) {
			EXPECT_EQ(result.exit_status, 0) << row.name << ": " << result.err;
			EXPECT_EQ(opened, std::string(row.url) + "\n") << row.name;
		} else {
			EXPECT_EQ(result.exit_status, 1) << row.name;
			EXPECT_NE(result.err.find("only http, https, ftp and file URLs are opened"),
				std::string::npos)
				<< row.name << ": " << result.err;
			EXPECT_EQ(opened, "") << row.name;
		}
	}
}

TEST_F(html_bookmark_fuse_test, open_names_each_path_that_is_no_bookmark_of_a_mount)
{
	temp_directory elsewhere;
	std::string outside = elsewhere.file("copy");
	std::ofstream(outside) << "x";
	// A copy that kept the bookmark's attributes is still no bookmark of a mount.
	setxattr(outside.c_str(), "user.BEOS:TYPE", "application/x-vnd.Be-bookmark", 29, 0);
	setxattr(outside.c_str(), "user.META:url", "http://one.example/", 19, 0);
	struct error_case {
		const char *name;
		std::string path;
		const char *reason;
	};
	const error_case cases[] = {
		{"a built-in file", at("README"), "is not a bookmark"},
		{"the person card", at("Author"), "is not a bookmark"},
		{"a search folder", at("hits"), "is not a bookmark"},
		{"a file on another file system", outside, "is not on a sorvexfs mount"},
		{"a missing path", at("missing"), "No such file or directory"},
	};
	for (const error_case &row : cases) {
		program_result result = run_program(sorvexfs_argv({"open", "--print", row.path}));
		EXPECT_EQ(result.exit_status, 1) << row.name;
		EXPECT_EQ(result.out, "") << row.name;
		EXPECT_EQ(result.err,
			"sorvexfs: " + row.path + (row.reason[0] == 'N' ? ": " : " ") + row.reason +
				"\n")
			<< row.name;
	}
	program_result mixed = run_program(
		sorvexfs_argv({"open", "--print", at("README"), bookmarks[0], at("Author")}));
	EXPECT_EQ(mixed.exit_status, 1) << "one bad path fails the command";
	EXPECT_EQ(mixed.out, std::string(hit_cases[0].url) + "\n") << "the others are still done";
	EXPECT_EQ(std::count(mixed.err.begin(), mixed.err.end(), '\n'), 2) << mixed.err;
}

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

// A title or URL holding a byte that is no text: DEL, or a UTF-16 surrogate
// encoded as UTF-8 (ED A0 80), which no decoder takes; each byte that starts
// no character stands as U+FFFD.
struct odd_bytes_case {
	const char *name;
	std::string title, url;  // as the page carries them
	std::string shown_title, shown_url;  // as the bookmark shows them
};

const std::string surrogate = "\xED\xA0\x80";
const odd_bytes_case odd_bytes_cases[] = {
	{"a DEL in the title",
		"Del\x7F"
		"ete",
		"http://del-title.example/", "Del" + replacement + "ete",
		"http://del-title.example/"},
	{"a DEL in the URL", "Del URL", "http://del-url.example/\x7F", "Del URL",
		"http://del-url.example/" + replacement},
	{"a surrogate in the title", "Sur" + surrogate + "gate", "http://surrogate-title.example/",
		"Sur" + replacement + replacement + replacement + "gate",
		"http://surrogate-title.example/"},
	{"a surrogate in the URL", "Surrogate URL", "http://surrogate-url.example/" + surrogate,
		"Surrogate URL",
		"http://surrogate-url.example/" + replacement + replacement + replacement},
};

std::string served_odd_bytes()
{
	std::vector<page_hit> hits;
	for (const odd_bytes_case &row : odd_bytes_cases)
		hits.push_back({row.url, row.title, "", ""});
	return http_ok(results_page(1, hits));
}

struct format_case {
	const char *name;
	std::vector<std::string> arguments;
	// What stands before the title, before a URL that is only shown, and
	// before one that is followed (the plain URLs of the title rows).
	std::string title_line, url_line, followed_url_line;
};

const format_case odd_bytes_formats[] = {
	{"html", {}, "<title>", "<p>", "<a href=\""},
	{"desktop", {"-o", "bookmarks=desktop"}, "Name=", "Comment=", "URL="},
};

class odd_bytes_bookmark_fuse_test : public served_mount_test,
				     public ::testing::WithParamInterface<format_case> {
protected:
	odd_bytes_bookmark_fuse_test()
		: served_mount_test({loopback_script::whole(served_odd_bytes())})
	{
	}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), GetParam().arguments.begin(),
			GetParam().arguments.end());
		return arguments;
	}
};

TEST_P(odd_bytes_bookmark_fuse_test, bytes_that_are_no_text_stand_as_the_replacement_character)
{
	ASSERT_EQ(query({"odd"}).exit_status, 0) << mount_log();
	std::map<std::string, std::string> contents_by_url;  // as the volume keeps the URL
	for (const std::string &name : listing(at("odd"))) {
		if (name == "." || name == "..")
			continue;
		std::string path = at("odd/" + name);
		contents_by_url[xattr(path, "user.META:url")] = read_file(path);
	}
	ASSERT_EQ(contents_by_url.size(), std::size(odd_bytes_cases));
	const format_case &format = GetParam();
	for (const odd_bytes_case &row : odd_bytes_cases) {
		auto found = contents_by_url.find(row.url);
		ASSERT_NE(found, contents_by_url.end()) << row.name << ": the URL as given";
		const std::string &contents = found->second;
		EXPECT_EQ(contents.find('\x7F'), std::string::npos) << row.name << ": " << contents;
		EXPECT_EQ(contents.find(surrogate), std::string::npos)
			<< row.name << ": " << contents;
		EXPECT_NE(contents.find(format.title_line + row.shown_title), std::string::npos)
			<< row.name << ": " << contents;
		bool followed = row.shown_url == row.url;
		std::string url_line = followed ? format.followed_url_line : format.url_line;
		EXPECT_NE(contents.find(url_line + row.shown_url), std::string::npos)
			<< row.name << ": " << contents;
	}
}

INSTANTIATE_TEST_SUITE_P(formats, odd_bytes_bookmark_fuse_test,
	::testing::ValuesIn(odd_bytes_formats),
	[](const ::testing::TestParamInfo<format_case> &info) { return info.param.name; });

}  // namespace
