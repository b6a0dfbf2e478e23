// The sorvexfs-searchd command as a person runs it: help, building an index
// from each kind of source, errors that name the file or option at fault
// with a non-zero exit, and a server that logs timestamped lines, reopens
// its index on SIGHUP, stops cleanly on SIGTERM/SIGINT, says why it cannot
// listen and keeps upstream answers as long and as many as it is told.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "fake_web.h"
#include "searchd_fixture.h"

namespace {

using searchd_test::fixture;
using searchd_test::run_searchd;

// SEARCHD_PROGRAM is a macro the build must supply as a string. The cases that put together a
// whole command line themselves need it, while run_searchd is handed the arguments alone.
const std::string PROGRAM = SEARCHD_PROGRAM;

TEST(Command, HelpNamesBothCommandsAndTheDefaultIndex)
{
	// Help has to arrive on standard output with status 0. Setting XDG_DATA_HOME for the run makes
	// the default index path in the text predictable, /data/home/sorvexfs/index, whatever the
	// environment of the person running the tests.
	auto help_of = [](const std::vector<std::string> &args) {
		program_result result = run_searchd(args, {"XDG_DATA_HOME=/data/home"});
		EXPECT_EQ(result.exit_status, 0);
		return result.out;
	};
	std::string top = help_of({"--help"});
	for (const char *part : {"index", "serve", "/data/home/sorvexfs/index", "remote HOST:PORT"})
		EXPECT_NE(top.find(part), std::string::npos) << part;
	std::string serve = help_of({"serve", "--help"});
	for (const char *part :
		{"--listen", "127.0.0.1:80", "--index", "--public-url", "--request-timeout"})
		EXPECT_NE(serve.find(part), std::string::npos) << part;
	std::string index = help_of({"index", "--help"});
	for (const char *part : {"SOURCE", "--format", "--base-url", "--suite", "--strict",
		     "--rebuild", "--watch", "standard input", "/var/lib/dpkg/status"})
		EXPECT_NE(index.find(part), std::string::npos) << part;
	// Short: one line per option, the long explanations are the man page's.
	for (const std::string &help : {top, serve, index}) {
		std::istringstream lines(help);
		for (std::string line; std::getline(lines, line);) {
			EXPECT_LE(line.size(), 100u) << line;
			// rfind with position 0 only matches at the start of the line, so this is a "starts
			// with three spaces" check. An indent that deep is taken as the continuation of an
			// explanation that did not fit on its line.
			EXPECT_NE(line.rfind("   ", 0), 0u) << "a wrapped line: " << line;
		}
	}
}

TEST(Command, IndexesEachKindOfSource)
{
	struct row {
		const char *name;
		std::vector<std::string> args;
		const char *said;
	};
	// The numbers follow from the fixtures: the tree holds three readable files and one image,
	// which is the one skipped. The apt list is given no --format, so its kind has to be worked
	// out from the name ending in _Packages.
	const row rows[] = {
		{"JSON lines", {fixture("corpus.jsonl")}, "indexed 12, skipped 0, unchanged 0"},
		{"a tree of files", {fixture("docs"), "--base-url", "https://docs.example/"},
			"indexed 3, skipped 1, unchanged 0"},
		{"a dpkg status file", {fixture("status")}, "indexed 2, skipped 0, unchanged 0"},
		{"an apt list by its name", {fixture("extra_Packages"), "--suite", "bookworm"},
			"indexed 3, skipped 0, unchanged 0"},
	};
	for (const row &r : rows) {
		// Declared inside the loop so that each row builds a new index. With a shared one, the
		// counts of a row could depend on what the rows before it had indexed.
		searchd_test::scratch_dir dir;
		std::vector<std::string> args{"index", "--index", dir.path("index")};
		args.insert(args.end(), r.args.begin(), r.args.end());
		program_result result = run_searchd(args);
		EXPECT_EQ(result.exit_status, 0) << r.name << ": " << result.err;
		EXPECT_NE(result.err.find(r.said), std::string::npos)
			<< r.name << ": " << result.err;
		// The rate differs from machine to machine and run to run, so only the shape of the figure
		// is checked, not its size.
		EXPECT_TRUE(std::regex_search(result.err, std::regex("[0-9]+ docs/s"))) << r.name;
	}
}

TEST(Command, WritesToTheDefaultIndexWithoutIndexOption)
{
	searchd_test::scratch_dir dir;
	// The test makes no folder below the scratch one, so the command has to create sorvexfs/index
	// there itself. The index is then opened through the library, which shows that the documents
	// really landed at that path.
	program_result result =
		run_searchd({"index", fixture("corpus.jsonl")}, {"XDG_DATA_HOME=" + dir.path()});
	EXPECT_EQ(result.exit_status, 0) << result.err;
	EXPECT_EQ(searchd::search_index(dir.path("sorvexfs/index")).document_count(), 12u);
}

TEST(Command, NamesWhatWasWrongAndFails)
{
	searchd_test::scratch_dir dir;
	// The first line is good and only the second lacks its url, so the row for --strict can demand
	// that the message ends the path with ":2" rather than naming the file alone.
	std::ofstream(dir.path("broken.jsonl"))
		<< "{\"url\": \"https://a.example/\"}\n{\"title\": \"no url\"}\n";
	// The length is given because the bytes begin with a NUL: built from the bare literal, the
	// string would end there and the file would be empty instead of binary.
	std::ofstream(dir.path("notes.bin")) << std::string("\x00\x01\xfe\xff", 4);
	// Nothing ever writes to this pipe, so a command that opened it for reading would wait for
	// ever. Its row therefore expects a refusal based on the kind of file, before any read.
	ASSERT_EQ(mkfifo(dir.path("pipe").c_str(), 0600), 0);
	struct row {
		const char *name;
		std::vector<std::string> args;
		// An owned string, unlike name, because several rows join it from scratch paths. A pointer
		// into such a temporary would dangle once the table is built.
		std::string said;
		int status;  // 2: the command line cannot be used; 1: the command failed
	};
	// Most serve rows ask for port 0, which lets the kernel pick a free one, so they do not depend
	// on a fixed port being available. In the row for the bad port, 99999 lies beyond 65535, the
	// highest a port can be.
	const row rows[] = {
		{"missing source", {"index", "--index", dir.path("i"), dir.path("missing.jsonl")},
			dir.path("missing.jsonl"), 1},
		{"bad line under --strict",
			{"index", "--strict", "--index", dir.path("i"), dir.path("broken.jsonl")},
			dir.path("broken.jsonl") + ":2", 1},
		{"watching a file",
			{"index", "--watch", "--index", dir.path("i"), fixture("status")},
			"--watch", 2},
		{"a file no reader takes",
			{"index", "--index", dir.path("i"), dir.path("notes.bin")},
			dir.path("notes.bin") +
				": application/octet-stream, no reader takes it; name a document, a "
				"folder, or its --format",
			2},
		{"a named pipe", {"index", "--index", dir.path("i"), dir.path("pipe")},
			dir.path("pipe") + ": not a folder or a regular file; name its --format",
			2},
		{"bad format", {"index", "--format", "pdf", fixture("status")}, "--format", 2},
		{"no index to serve",
			{"serve", "--listen", "127.0.0.1:0", "--index", dir.path("none")},
			"--index " + dir.path("none"), 1},
		{"no index to check", {"check", "--index", dir.path("none")},
			"--index " + dir.path("none") + ": no index there", 1},
		{"bad listen", {"serve", "--listen", "localhost", "--index", dir.path("i")},
			"--listen localhost", 2},
		{"bad listen port",
			{"serve", "--listen", "127.0.0.1:99999", "--index", dir.path("i")},
			"--listen", 2},
		{"upstream of another scheme",
			{"serve", "--listen", "127.0.0.1:0", "--upstream", "ftp://files.example/"},
			"--upstream ftp://files.example/: not an http or https URL", 2},
		{"upstream with a missing index",
			{"serve", "--listen", "127.0.0.1:0", "--upstream", "http://127.0.0.1:9/",
				"--index", dir.path("none")},
			"--index " + dir.path("none"), 1},
		{"cache size without a number",
			{"serve", "--listen", "127.0.0.1:0", "--upstream-cache-size", "lots"},
			"--upstream-cache-size", 2},
		{"cache age below zero",
			{"serve", "--listen", "127.0.0.1:0", "--upstream-cache-seconds", "-1"},
			"--upstream-cache-seconds", 2},
		{"no command", {}, "Usage: sorvexfs-searchd [OPTIONS] SUBCOMMAND\n", 2},
		{"unknown command", {"reindex"}, "no command reindex", 2},
		{"unknown option", {"--colour"}, "unknown option --colour", 2},
	};
	for (const row &r : rows) {
		program_result result = run_searchd(r.args);
		EXPECT_EQ(result.exit_status, r.status) << r.name << ": " << result.err;
		// A search within the output, since a message may carry more than the part that matters
		// here. The next test compares whole messages.
		EXPECT_NE(result.err.find(r.said), std::string::npos)
			<< r.name << ": " << result.err;
	}
}

TEST(Command, UsageErrorsNameTheProgramAndWhereTheHelpIs)
{
	// The help each message points to depends on how far the command line was understood. With
	// "reindex" no command was recognised, so it is the top-level help; with "serve extra" the
	// command was, so it is the help of serve.
	const struct {
		std::vector<std::string> args;
		std::string said;
	} rows[] = {
		{{"reindex"},
			"sorvexfs-searchd: no command reindex; see 'sorvexfs-searchd --help'\n"},
		{{"--colour"},
			"sorvexfs-searchd: unknown option --colour; see 'sorvexfs-searchd --help'\n"},
		{{"serve", "extra"},
			"sorvexfs-searchd: the following argument was not expected: extra; see "
			"'sorvexfs-searchd serve --help'\n"},
		{{"serve", "--threads", "0"},
			"sorvexfs-searchd: --threads: Value 0 not in range 1 to 1024; see "
			"'sorvexfs-searchd serve --help'\n"},
		{{"index", "--watch", fixture("status")},
			"sorvexfs-searchd: --watch: needs a directory SOURCE; see "
			"'sorvexfs-searchd index --help'\n"},
	};
	for (const auto &r : rows) {
		program_result result = run_searchd(r.args);
		EXPECT_EQ(result.exit_status, 2) << r.said;
		// Compared as a whole, not searched: standard error must hold this one line and nothing
		// else, so a usage text printed along with it would fail the test.
		EXPECT_EQ(result.err, r.said);
	}
}

// A server of `index` on a port that was free, once it accepts connections.
struct running_server {
	// The port is chosen first and then handed to the child on its command line. A failed start is
	// only recorded, because the ASSERT macros return from the function and cannot be used in a
	// constructor; requests made afterwards then fail as well.
	running_server(const std::string &index, const std::vector<std::string> &options = {})
		: port(searchd_test::free_port()), process(serve_args(index, port, options))
	{
		EXPECT_TRUE(searchd_test::wait_for_listener(port)) << process.errors();
	}

	// Static because it runs while the object is still being constructed, to initialise process,
	// and so must work from its arguments alone. The extra options go last, after the listen
	// address and the index.
	static std::vector<std::string> serve_args(const std::string &index, uint16_t port,
		const std::vector<std::string> &options)
	{
		std::vector<std::string> args{PROGRAM, "serve", "--listen",
			"127.0.0.1:" + std::to_string(port), "--index", index};
		args.insert(args.end(), options.begin(), options.end());
		return args;
	}

	searchd_test::raw_reply get(const std::string &target) const
	{
		return searchd_test::exchange(port, searchd_test::volume_request(target));
	}

	// Must stay declared before process: members are initialised in the order of declaration, and
	// the child's command line is built from this value.
	uint16_t port;
	searchd_test::child_process process;
};

// Matches a UTC time down to the millisecond, checking the number of digits in each place and not
// whether they make a real date. It has no anchors, so each pattern that uses it adds the line
// start itself.
const std::string STAMP = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

TEST(Command, EveryCommandTellsTheOneVersion)
{
	// The option is tried in its long and short form, both alone and after a command, since each
	// command parses options of its own and could lack it.
	const std::vector<std::vector<std::string>> commands = {{"--version"}, {"-V"},
		{"index", "--version"}, {"serve", "-V"}};
	for (const std::vector<std::string> &command : commands) {
		program_result result = run_searchd(command);
		EXPECT_EQ(result.exit_status, 0) << command.back();
		// Cutting the output at 64 bytes does not loosen the check, as the expected line is
		// shorter than that: longer output still differs from it. It only keeps a failure message
		// short if the program prints something else, such as its help.
		EXPECT_EQ(result.out.substr(0, 64),
			std::string("sorvexfs-searchd ") + SORVEXFS_VERSION + "\n")
			<< command.back();
	}
}

TEST(Command, ServesUntilStoppedBySignal)
{
	searchd_test::scratch_dir dir;
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("index"), fixture("corpus.jsonl")})
			  .exit_status,
		0);
	// Each signal gets a server of its own on the same index, because the first one has ended by
	// the time the second signal is tried.
	for (int signal : {SIGTERM, SIGINT}) {
		running_server server(dir.path("index"));
		EXPECT_EQ(server.get("/search?num=3&q=fox").status(), 200);
		// The client can have its reply before the server has written the access line, so the test
		// waits for the line instead of looking once.
		ASSERT_TRUE(
			server.process.wait_for_line("\"GET /search?num=3&q=fox HTTP/1.0\" 200"));
		EXPECT_EQ(server.process.stop(signal), 0) << server.process.errors();
		// The pattern starts and ends with a newline, so the message has to be a whole line that
		// follows at least one earlier line of the log.
		EXPECT_TRUE(std::regex_search(server.process.errors(),
			std::regex("\n" + STAMP + " info SIG(TERM|INT), stopping\n")))
			<< server.process.errors();
	}
}

TEST(Command, LogsTimestampedLinesDownToTheChosenLevel)
{
	searchd_test::scratch_dir dir;
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("index"), fixture("corpus.jsonl")})
			  .exit_status,
		0);
	struct row {
		const char *level;
		bool access_line;  // and the info line saying where it serves
		bool search_line;
	};
	// The levels build on each other: "info" adds the serving and access lines to what "warning"
	// shows, and "debug" adds a line about the search itself. Each flag is compared in both
	// directions, so a line that shows up at too low a level fails too.
	const row rows[] = {
		{"warning", false, false},
		{"info", true, false},
		{"debug", true, true},
	};
	for (const row &r : rows) {
		running_server server(dir.path("index"), {"--log-level", r.level});
		EXPECT_EQ(server.get("/search?num=3&q=fox").status(), 200) << r.level;
		EXPECT_EQ(server.process.stop(SIGTERM), 0) << r.level;
		// Read after the stop, when the process can add nothing more. Otherwise a line that is
		// expected to be absent might merely not have been written yet.
		const std::string &log = server.process.errors();
		bool serving = std::regex_search(log,
			std::regex("(^|\n)" + STAMP + " info serving .* at http://"));
		EXPECT_EQ(serving, r.access_line) << r.level << ": " << log;
		bool access = std::regex_search(log,
			std::regex("(^|\n)" + STAMP +
				" info 127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"GET /search\\?num=3&q=fox "
				"HTTP/1\\.0\" 200 [0-9]+\n"));
		EXPECT_EQ(access, r.access_line) << r.level << ": " << log;
		// The two pieces are looked for separately, which leaves open what stands between them.
		// The request allows three hits and the corpus has two for "fox", hence num=3 beside 2
		// hits.
		bool search = log.find(" debug 127.0.0.1 ") != std::string::npos &&
			log.find("q=\"fox\" num=3 start=0: 2 hits") != std::string::npos;
		EXPECT_EQ(search, r.search_line) << r.level << ": " << log;
	}
}

TEST(Command, KeepsUpstreamAnswersAsLongAndAsManyAsTold)
{
	searchd_test::scratch_dir dir;
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("index"), fixture("corpus.jsonl")})
			  .exit_status,
		0);
	// Two hits of about 600 bytes each: 2K holds one answer, not two.
	searchd_test::fake_web engine([](const std::string &target) {
		// The sizes are what the 2K row rests on: 200 bytes of title, 300 of text and the URL,
		// twice over, make roughly 1200 bytes an answer. One fits into 2048 and two, about 2400,
		// do not. The target is part of each URL, so the answers for "a" and "b" differ.
		std::vector<std::vector<std::string>> items;
		for (int i = 0; i < 2; ++i)
			items.push_back({std::string(200, 'T'),
				"https://example.net/" + std::to_string(i) + target,
				std::string(300, 's')});
		return searchd_test::fake_reply{200, "application/rss+xml",
			searchd_test::rss_of(items), {}, {}, false};
	});
	struct row {
		const char *name;
		std::vector<std::string> options;
		// With a cache that holds both, only the first a and b reach the engine: 2. With age 0 all
		// four do. With room for one answer, a is asked, b pushes it out, a is asked again and the
		// last a is found: 3.
		size_t asked;  // by the searches a, b, a, a
	};
	const row rows[] = {
		{"by default", {}, 2},
		{"age 0 keeps none", {"--upstream-cache-seconds", "0"}, 4},
		{"2K holds one answer", {"--upstream-cache-size", "2K"}, 3},
		{"a big cache", {"--upstream-cache-size", "1M", "--upstream-cache-seconds", "600"},
			2},
	};
	// One engine serves all the rows and its list of requests keeps growing, so a row is judged by
	// the growth since the row before. The expected counts also need each new server to start with
	// nothing kept.
	size_t before = 0;
	for (const row &r : rows) {
		// The placeholder {searchTerms} is where the server puts the words of the search, as in an
		// OpenSearch URL template.
		std::vector<std::string> options = {"--upstream",
			engine.base() + "/?q={searchTerms}"};
		options.insert(options.end(), r.options.begin(), r.options.end());
		running_server server(dir.path("index"), options);
		for (const char *words : {"a", "b", "a", "a"})
			EXPECT_EQ(server.get(std::string("/search?num=3&q=") + words).status(), 200)
				<< r.name;
		EXPECT_EQ(engine.targets().size() - before, r.asked) << r.name;
		before = engine.targets().size();
		server.process.stop(SIGTERM);
	}
}

TEST(Command, TellsOnceWhyItCannotListenAndWhatToDo)
{
	searchd_test::scratch_dir dir;
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("index"), fixture("corpus.jsonl")})
			  .exit_status,
		0);
	// Holds its port until the test ends, so it has to be declared before the rows that name the
	// port and live through the loop that tries it.
	searchd_test::held_port taken;
	struct row {
		const char *name;
		std::string listen;
		std::string said;
	};
	// The second address comes from a block reserved for documentation, so no interface should
	// carry it and the bind fails on any normal machine.
	const row rows[] = {
		{"port in use", "127.0.0.1:" + std::to_string(taken.port),
			"Address already in use; another program listens there"},
		{"address of no interface", "192.0.2.1:8080",
			"Cannot assign requested address; no interface of this machine has that address"},
	};
	for (const row &r : rows) {
		// run_searchd waits for the program to end, which serve does here only because it fails to
		// listen.
		program_result result =
			run_searchd({"serve", "--listen", r.listen, "--index", dir.path("index")});
		EXPECT_EQ(result.exit_status, 1) << r.name;
		EXPECT_NE(result.err.find(r.listen + ": cannot listen: " + r.said),
			std::string::npos)
			<< r.name << ": " << result.err;
		// The search above would also pass if the message were repeated, so the occurrences are
		// counted.
		EXPECT_EQ(searchd_test::count_of(result.err, "cannot listen"), 1u)
			<< r.name << ": " << result.err;
	}
}

// The lowest port any user may listen at, as this machine's kernel has it.
int first_unprivileged_port()
{
	// The value that stands if the file cannot be opened: the stream has then already failed and
	// the extraction leaves the variable alone. 1024 is the customary limit on Linux.
	int port = 1024;
	std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> port;
	return port;
}

TEST(Command, TellsAUserWithoutRootHowToListenAtPort80)
{
	// With a limit of 80 or lower the kernel would let the server listen, and there would be no
	// refusal to test.
	if (first_unprivileged_port() <= 80)
		GTEST_SKIP() << "any user may listen at port 80 on this machine";
	searchd_test::scratch_dir dir;
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("index"), fixture("corpus.jsonl")})
			  .exit_status,
		0);
	std::vector<std::string> serve{PROGRAM, "serve", "--listen", "127.0.0.1:80", "--index",
		dir.path("index")};
	// Being root is not enough for a low port; the kernel asks for the capability
	// net_bind_service. setpriv takes it out of the inheritable and bounding sets before it starts
	// the server, so the server runs as uid 0 and is still refused. The words go in front because
	// setpriv runs the command that follows its options.
	if (getuid() == 0)  // root as a user: without the right to low ports
		serve.insert(serve.begin(),
			{"setpriv", "--inh-caps=-net_bind_service",
				"--bounding-set=-net_bind_service"});
	program_result result = run_program(serve);
	EXPECT_EQ(result.exit_status, 1) << result.err;
	// The advice keeps the host that was asked for and changes only the port, so that it can be
	// typed as it stands.
	EXPECT_NE(result.err.find("127.0.0.1:80: cannot listen: Permission denied; port 80 "
				  "needs root; use --listen 127.0.0.1:8080\n"),
		std::string::npos)
		<< result.err;
	EXPECT_EQ(searchd_test::count_of(result.err, "cannot listen"), 1u) << result.err;
}

}  // namespace

namespace {

TEST(Command, AStrictRunWithABadLineKeepsTheOldIndex)
{
	searchd_test::scratch_dir dir;
	std::string index = dir.path("index");
	ASSERT_EQ(run_searchd({"index", "--index", index, fixture("corpus.jsonl")}).exit_status, 0);
	// One good line and one bad one: the good line shows that a strict run gives up all of its
	// work, not just the line at fault.
	std::ofstream(dir.path("broken.jsonl")) << "{\"url\": \"https://a.example/\"}\nnot json\n";
	program_result result =
		run_searchd({"index", "--strict", "--index", index, dir.path("broken.jsonl")});
	EXPECT_EQ(result.exit_status, 1);
	EXPECT_NE(result.err.find("indexed 1, skipped 1"), std::string::npos) << result.err;
	EXPECT_NE(result.err.find("left as it was"), std::string::npos) << result.err;
	// The good line was counted as indexed, yet the index must still hold the 12 documents of the
	// first run and not 13 or 1.
	EXPECT_EQ(searchd::search_index(index).document_count(), 12u);
	// A failed run must not leave this path beside the index either.
	EXPECT_FALSE(std::filesystem::exists(index + ".building"));
}

TEST(Command, RefusesToReplaceAFolderThatIsNoIndex)
{
	searchd_test::scratch_dir dir;
	std::filesystem::create_directory(dir.path("documents"));
	std::ofstream(dir.path("documents/letter.txt")) << "keep me";
	program_result result =
		run_searchd({"index", "--index", dir.path("documents"), fixture("corpus.jsonl")});
	// Any failing status will do here; what matters is the message and that the folder is left
	// alone.
	EXPECT_NE(result.exit_status, 0);
	EXPECT_NE(result.err.find(
			  dir.path("documents") + ": holds something other than a search index"),
		std::string::npos)
		<< result.err;
	// The refusal has to come before anything is cleared away, which the surviving file shows.
	EXPECT_TRUE(std::filesystem::exists(dir.path("documents/letter.txt")));
}

// Asks for up to 20 hits, more than any count the callers expect, so the limit cannot hide a
// surplus. The words go into the URL unescaped, so pass plain words only. A status other than 200
// is recorded and the body is counted all the same.
size_t hits_for(const running_server &server, const std::string &words)
{
	searchd_test::raw_reply reply = server.get("/search?num=20&q=" + words);
	EXPECT_EQ(reply.status(), 200) << reply.text.substr(0, 300);
	return searchd_test::hit_entries(reply.body()).size();
}

// Changes of a served index, each with the hits that must show afterwards.
struct index_change {
	const char *name;
	const char *new_file;  // written into the tree first, as "NAME:TEXT"; or null
	std::string source;  // indexed into the served index
	// A word with its number of hits; 0 means that the word must be gone. The first pair is also
	// what the test without SIGHUP waits for, so its count must be above 0 and differ from what
	// the index gave before the change.
	std::vector<std::pair<std::string, size_t>> hits;
};

std::vector<index_change> index_changes(const std::string &tree)
{
	// The order matters, since each change starts from the index the one before it left. The last
	// expects "quartz" as well as "basalt" because a.txt is still in the tree when b.txt joins it.
	return {
		{"rebuilt from package lists", nullptr, fixture("status"),
			{{"zstd", 1}, {"tomatoes", 0}}},
		{"rebuilt from a folder", "a.txt:quartz", tree, {{"quartz", 1}, {"zstd", 0}}},
		// A folder's index is then updated in place, not swapped.
		{"updated in place", "b.txt:basalt", tree, {{"basalt", 1}, {"quartz", 1}}},
	};
}

void make_change(const std::string &index, const std::string &tree, const index_change &change)
{
	if (change.new_file != nullptr) {
		// Split at the first colon: "a.txt:quartz" writes the text "quartz" to a.txt in the tree.
		std::string name_and_text = change.new_file;
		searchd_test::write_file(tree + "/" +
				name_and_text.substr(0, name_and_text.find(':')),
			name_and_text.substr(name_and_text.find(':') + 1));
	}
	// A failed ASSERT leaves only this function, not the test that called it, so the caller still
	// goes on to its own checks.
	ASSERT_EQ(run_searchd({"index", "--index", index, change.source}).exit_status, 0)
		<< change.name;
}

TEST(Command, ARunningServerSearchesTheChangedIndexAtOnceAfterSighup)
{
	searchd_test::scratch_dir dir;
	std::string index = dir.path("index"), tree = dir.path("tree");
	std::filesystem::create_directory(tree);
	ASSERT_EQ(run_searchd({"index", "--index", index, fixture("corpus.jsonl")}).exit_status, 0);
	running_server server(index, {"--threads", "2"});
	EXPECT_EQ(hits_for(server, "tomatoes"), 3u);
	for (const index_change &change : index_changes(tree)) {
		make_change(index, tree, change);
		// The length of the log is taken before the signal, and the wait looks only past it.
		// Without that, the line left by the previous change would match at once and the requests
		// could reach the old index.
		size_t logged = server.process.errors().size();
		server.process.signal(SIGHUP);
		ASSERT_TRUE(server.process.wait_for_line("SIGHUP: the index is opened anew", 5000,
			logged));
		for (int request = 0; request < 4; ++request)  // reaching both threads
			for (const auto &[word, count] : change.hits)
				EXPECT_EQ(hits_for(server, word), count)
					<< change.name << ": " << word;
	}
	EXPECT_EQ(server.process.stop(SIGTERM), 0) << server.process.errors();
}

TEST(Command, ARunningServerFindsTheChangedIndexByItself)
{
	searchd_test::scratch_dir dir;
	std::string index = dir.path("index"), tree = dir.path("tree");
	std::filesystem::create_directory(tree);
	ASSERT_EQ(run_searchd({"index", "--index", index, fixture("corpus.jsonl")}).exit_status, 0);
	running_server server(index, {"--threads", "1"});
	EXPECT_EQ(hits_for(server, "tomatoes"), 3u);
	for (const index_change &change : index_changes(tree)) {
		make_change(index, tree, change);
		// The index is looked at once a second: within a few, the change shows.
		const auto &[word, count] = change.hits[0];
		// Starting from 0 makes the loop ask at least once, as the count waited for is never 0.
		// The 40 attempts with 100 ms between them give the server about four seconds, several
		// times the interval at which it looks, and the loop ends as soon as the count is right.
		size_t found = 0;
		for (int attempt = 0; attempt < 40 && found != count; ++attempt) {
			found = hits_for(server, word);
			if (found != count)
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		// The first count being right shows that the new index is in use, so the other words are
		// asked just once. With --threads 1 there is no second thread that could still answer from
		// the old index.
		for (const auto &[word, count] : change.hits)
			EXPECT_EQ(hits_for(server, word), count) << change.name << ": " << word;
	}
}

}  // namespace
