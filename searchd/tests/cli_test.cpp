// The sorvexfs-searchd command as a person runs it: help, building an index
// from each kind of source, errors that name the file or option at fault
// with a non-zero exit, and a server that stops cleanly on SIGTERM/SIGINT.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

#include "child_process.h"
#include "searchd_fixture.h"

namespace {

using searchd_test::fixture;
using searchd_test::run_searchd;

const std::string PROGRAM = SEARCHD_PROGRAM;

TEST(Command, HelpNamesBothCommandsAndTheDefaultIndex)
{
	auto help_of = [](const std::vector<std::string> &args) {
		std::string out_file = testing::TempDir() + "/searchd-help.txt";
		std::string command = PROGRAM;
		for (const std::string &arg : args)
			command += " " + arg;
		EXPECT_EQ(std::system(("XDG_DATA_HOME=/data/home " + command + " > " + out_file)
					      .c_str()),
			0);
		std::ifstream in(out_file);
		return std::string(std::istreambuf_iterator<char>(in), {});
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
}

TEST(Command, IndexesEachKindOfSource)
{
	struct row {
		const char *name;
		std::vector<std::string> args;
		const char *said;
	};
	const row rows[] = {
		{"JSON lines", {fixture("corpus.jsonl")}, "indexed 12, skipped 0, unchanged 0"},
		{"a tree of files", {fixture("docs"), "--base-url", "https://docs.example/"},
			"indexed 3, skipped 0, unchanged 0"},
		{"a dpkg status file", {fixture("status")}, "indexed 2, skipped 0, unchanged 0"},
		{"an apt list by its name", {fixture("extra_Packages"), "--suite", "bookworm"},
			"indexed 3, skipped 0, unchanged 0"},
	};
	for (const row &r : rows) {
		searchd_test::scratch_dir dir;
		std::vector<std::string> args{"index", "--index", dir.path("index")};
		args.insert(args.end(), r.args.begin(), r.args.end());
		searchd_test::run_result result = run_searchd(args);
		EXPECT_EQ(result.status, 0) << r.name << ": " << result.errors;
		EXPECT_NE(result.errors.find(r.said), std::string::npos)
			<< r.name << ": " << result.errors;
		EXPECT_TRUE(std::regex_search(result.errors, std::regex("[0-9]+ docs/s")))
			<< r.name;
	}
}

TEST(Command, WritesToTheDefaultIndexWithoutIndexOption)
{
	searchd_test::scratch_dir dir;
	searchd_test::run_result result =
		run_searchd({"index", fixture("corpus.jsonl")}, {"XDG_DATA_HOME=" + dir.path()});
	EXPECT_EQ(result.status, 0) << result.errors;
	EXPECT_EQ(searchd::search_index(dir.path("sorvexfs/index")).document_count(), 12u);
}

TEST(Command, NamesWhatWasWrongAndFails)
{
	searchd_test::scratch_dir dir;
	std::ofstream(dir.path("broken.jsonl"))
		<< "{\"url\": \"https://a.example/\"}\n{\"title\": \"no url\"}\n";
	std::ofstream(dir.path("notes.bin")) << "x";
	struct row {
		const char *name;
		std::vector<std::string> args;
		std::string said;
		int status;  // 2: the command line cannot be used; 1: the command failed
	};
	const row rows[] = {
		{"missing source", {"index", "--index", dir.path("i"), dir.path("missing.jsonl")},
			dir.path("missing.jsonl"), 1},
		{"bad line under --strict",
			{"index", "--strict", "--index", dir.path("i"), dir.path("broken.jsonl")},
			dir.path("broken.jsonl") + ":2", 1},
		{"watching a file",
			{"index", "--watch", "--index", dir.path("i"), fixture("status")},
			"--watch", 2},
		{"unknown kind", {"index", "--index", dir.path("i"), dir.path("notes.bin")},
			"--format", 2},
		{"bad format", {"index", "--format", "pdf", fixture("status")}, "--format", 2},
		{"no index to serve",
			{"serve", "--listen", "127.0.0.1:0", "--index", dir.path("none")},
			"--index " + dir.path("none"), 1},
		{"bad listen", {"serve", "--listen", "localhost", "--index", dir.path("i")},
			"--listen localhost", 2},
		{"bad listen port",
			{"serve", "--listen", "127.0.0.1:99999", "--index", dir.path("i")},
			"--listen", 2},
		{"no command", {}, "subcommand", 2},
	};
	for (const row &r : rows) {
		searchd_test::run_result result = run_searchd(r.args);
		EXPECT_EQ(result.status, r.status) << r.name << ": " << result.errors;
		EXPECT_NE(result.errors.find(r.said), std::string::npos)
			<< r.name << ": " << result.errors;
	}
}

TEST(Command, EveryCommandTellsTheOneVersion)
{
	for (const char *command : {"--version", "-V", "index --version", "serve -V"}) {
		std::string line(64, '\0');
		FILE *out = popen((PROGRAM + " " + command).c_str(), "r");
		ASSERT_NE(out, nullptr);
		line.resize(std::fread(&line[0], 1, line.size(), out));
		EXPECT_EQ(pclose(out), 0) << command;
		EXPECT_EQ(line, std::string("sorvexfs ") + SORVEXFS_VERSION + "\n") << command;
	}
}

TEST(Command, ServesUntilStoppedBySignal)
{
	searchd_test::scratch_dir dir;
	ASSERT_EQ(run_searchd({"index", "--index", dir.path("index"), fixture("corpus.jsonl")})
			  .status,
		0);
	for (int signal : {SIGTERM, SIGINT}) {
		searchd_test::child_process server({PROGRAM, "serve", "--listen", "127.0.0.1:0",
			"--index", dir.path("index")});
		ASSERT_TRUE(server.wait_for_line("at http://127.0.0.1:")) << server.errors();
		std::smatch port;
		ASSERT_TRUE(std::regex_search(server.errors(), port,
			std::regex("at http://127\\.0\\.0\\.1:([0-9]+)/")));
		searchd_test::raw_reply reply = searchd_test::exchange(std::stoi(port[1]),
			searchd_test::volume_request("/search?num=3&q=fox"));
		EXPECT_EQ(reply.status(), 200);
		ASSERT_TRUE(server.wait_for_line("q=\"fox\""));
		EXPECT_EQ(server.stop(signal), 0) << server.errors();
		EXPECT_NE(server.errors().find("stopping"), std::string::npos);
	}
}

}  // namespace

namespace {

TEST(Command, AStrictRunWithABadLineKeepsTheOldIndex)
{
	searchd_test::scratch_dir dir;
	std::string index = dir.path("index");
	ASSERT_EQ(run_searchd({"index", "--index", index, fixture("corpus.jsonl")}).status, 0);
	std::ofstream(dir.path("broken.jsonl")) << "{\"url\": \"https://a.example/\"}\nnot json\n";
	searchd_test::run_result result =
		run_searchd({"index", "--strict", "--index", index, dir.path("broken.jsonl")});
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.errors.find("indexed 1, skipped 1"), std::string::npos) << result.errors;
	EXPECT_NE(result.errors.find("left as it was"), std::string::npos) << result.errors;
	EXPECT_EQ(searchd::search_index(index).document_count(), 12u);
	EXPECT_FALSE(std::filesystem::exists(index + ".building"));
}

TEST(Command, RefusesToReplaceAFolderThatIsNoIndex)
{
	searchd_test::scratch_dir dir;
	std::filesystem::create_directory(dir.path("documents"));
	std::ofstream(dir.path("documents/letter.txt")) << "keep me";
	searchd_test::run_result result =
		run_searchd({"index", "--index", dir.path("documents"), fixture("corpus.jsonl")});
	EXPECT_NE(result.status, 0);
	EXPECT_NE(result.errors.find(
			  dir.path("documents") + ": holds something other than a search index"),
		std::string::npos)
		<< result.errors;
	EXPECT_TRUE(std::filesystem::exists(dir.path("documents/letter.txt")));
}

TEST(Command, ARunningServerSearchesTheRebuiltOrUpdatedIndex)
{
	searchd_test::scratch_dir dir;
	std::string index = dir.path("index");
	ASSERT_EQ(run_searchd({"index", "--index", index, fixture("corpus.jsonl")}).status, 0);
	searchd_test::child_process server(
		{PROGRAM, "serve", "--listen", "127.0.0.1:0", "--index", index});
	ASSERT_TRUE(server.wait_for_line("at http://127.0.0.1:")) << server.errors();
	std::smatch port;
	ASSERT_TRUE(std::regex_search(server.errors(), port,
		std::regex("at http://127\\.0\\.0\\.1:([0-9]+)/")));
	auto hits_for = [&](const std::string &words) {
		searchd_test::raw_reply reply = searchd_test::exchange(std::stoi(port[1]),
			searchd_test::volume_request("/search?num=20&q=" + words));
		EXPECT_EQ(reply.status(), 200) << reply.text.substr(0, 300);
		return searchd_test::hit_entries(reply.body()).size();
	};
	EXPECT_EQ(hits_for("tomatoes"), 3u);
	ASSERT_EQ(run_searchd({"index", "--index", index, fixture("status")}).status, 0);
	EXPECT_EQ(hits_for("zstd"), 1u);
	EXPECT_EQ(hits_for("tomatoes"), 0u);
	// A folder's index is then updated in place, not swapped.
	std::string tree = dir.path("tree");
	std::filesystem::create_directory(tree);
	searchd_test::write_file(tree + "/a.txt", "quartz");
	ASSERT_EQ(run_searchd({"index", "--index", index, tree}).status, 0);
	EXPECT_EQ(hits_for("quartz"), 1u);
	searchd_test::write_file(tree + "/b.txt", "basalt");
	searchd_test::run_result update = run_searchd({"index", "--index", index, tree});
	ASSERT_NE(update.errors.find("indexed 1, skipped 0, unchanged 1"), std::string::npos)
		<< update.errors;
	EXPECT_EQ(hits_for("basalt"), 1u);
	EXPECT_EQ(hits_for("quartz"), 1u);
}

}  // namespace
