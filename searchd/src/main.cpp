// sorvexfs-searchd: builds the full-text index (`index`) and serves results
// pages from it over HTTP (`serve`). Command line, defaults and the error
// messages a person sees live here; the work is in the library.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "corpus.h"
#include "http_server.h"
#include "index_writer.h"

namespace {

using namespace searchd;

const char PROGRAM[] = "sorvexfs-searchd";
const char DEFAULT_LISTEN[] = "127.0.0.1:80";

struct usage_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

std::string default_index_dir()
{
	const char *data_home = std::getenv("XDG_DATA_HOME");
	if (data_home != nullptr && data_home[0] == '/')
		return std::string(data_home) + "/sorvexfs/index";
	const char *home = std::getenv("HOME");
	if (home != nullptr && home[0] != '\0')
		return std::string(home) + "/.local/share/sorvexfs/index";
	return "";
}

std::string index_path(const std::string &given)
{
	if (!given.empty())
		return given;
	std::string fallback = default_index_dir();
	if (fallback.empty())
		throw usage_error(
			"--index: not given, and neither XDG_DATA_HOME nor HOME is set to default it");
	return fallback;
}

struct index_command {
	std::string index;
	std::string source;
	std::string format = "auto";
	std::string base_url;
	std::string suite;
};

bool has_suffix(const std::string &text, const std::string &suffix)
{
	return text.size() >= suffix.size() &&
		text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string detect_format(const index_command &cmd)
{
	if (cmd.format != "auto")
		return cmd.format;
	if (cmd.source.empty())
		return "debian";
	std::error_code error;
	if (std::filesystem::is_directory(cmd.source, error))
		return "files";
	if (!std::filesystem::exists(cmd.source, error))
		throw usage_error(cmd.source + ": no such file or directory");
	std::string name = std::filesystem::path(cmd.source).filename().string();
	if (has_suffix(name, ".jsonl") || has_suffix(name, ".ndjson") || has_suffix(name, ".json"))
		return "jsonl";
	if (name == "status" || name.find("Packages") != std::string::npos)
		return "debian";
	throw usage_error(
		cmd.source + ": cannot tell what kind of source this is; name it with --format");
}

progress_sink terminal_progress()
{
	bool terminal = isatty(STDERR_FILENO) != 0;
	return [terminal](const std::string &line, bool final) {
		if (terminal)
			std::fprintf(stderr, "\r%s%s", line.c_str(), final ? "\n" : "\033[K");
		else
			std::fprintf(stderr, "%s\n", line.c_str());
	};
}

void read_source(const index_command &cmd, const std::string &format, const doc_sink &sink)
{
	if (format == "files") {
		read_text_tree(cmd.source, cmd.base_url, sink);
	} else if (format == "jsonl") {
		read_json_lines(cmd.source, sink);
	} else {
		std::vector<std::string> lists = cmd.source.empty()
			? system_package_lists()
			: std::vector<std::string>{cmd.source};
		if (lists.empty())
			throw usage_error(
				"no package lists on this machine (no /var/lib/dpkg/status); give a SOURCE");
		read_debian_packages(lists, cmd.suite.empty() ? system_release_name() : cmd.suite,
			sink);
	}
}

int run_index(const index_command &cmd)
{
	std::string format = detect_format(cmd);
	if (!cmd.source.empty() && format == "files" && !std::filesystem::is_directory(cmd.source))
		throw usage_error(cmd.source + ": --format files needs a directory");
	if (format == "debian" && !cmd.source.empty() && std::filesystem::is_directory(cmd.source))
		throw usage_error(cmd.source + ": --format debian needs a status or Packages file");
	std::string dir = index_path(cmd.index);
	index_writer writer(dir, terminal_progress());
	read_source(cmd, format, [&writer](corpus_doc &&doc) { writer.add(std::move(doc)); });
	writer.finish();
	return 0;
}

struct serve_command {
	std::string listen = DEFAULT_LISTEN;
	std::string index;
	server_options server;
	std::string log_level = "info";
};

void parse_listen(const std::string &listen, server_options &options)
{
	size_t colon = listen.rfind(':');
	std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
	bool digits = !port.empty() && port.size() <= 5 &&
		port.find_first_not_of("0123456789") == std::string::npos;
	if (colon == 0 || !digits || std::stoul(port) > 65535)
		throw usage_error(
			"--listen " + listen + ": expected ADDRESS:PORT, like 127.0.0.1:8080");
	options.address = listen.substr(0, colon);
	options.port = static_cast<uint16_t>(std::stoul(port));
}

// Opens the index once before serving, so a missing one is told at start.
Xapian::doccount count_documents(const std::string &path)
{
	try {
		return search_index(path).document_count();
	} catch (const Xapian::DatabaseOpeningError &error) {
		throw usage_error("--index " + path + ": no index there (" + error.get_msg() +
			"); build one with: " + PROGRAM + " index --index " + path);
	} catch (const Xapian::Error &error) {
		throw usage_error("--index " + path + ": " + error.get_description());
	}
}

// Every connection holds a descriptor: allow as many as the system lets us.
void raise_descriptor_limit()
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
		limit.rlim_cur = limit.rlim_max;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
}

// Serves until SIGINT or SIGTERM; SIGHUP has every thread reopen the index.
void serve_until_stopped(http_server &server, logger &log, const sigset_t &signals)
{
	for (;;) {
		int received = 0;
		sigwait(&signals, &received);
		if (received != SIGHUP) {
			log.write(log_level::info,
				std::string(received == SIGINT ? "SIGINT" : "SIGTERM") +
					", stopping");
			return;
		}
		server.reopen_index();
		log.write(log_level::info,
			"SIGHUP: the index is opened anew for the next searches");
	}
}

int run_serve(serve_command &cmd)
{
	log_level level = log_level::info;
	parse_log_level(cmd.log_level, level);
	logger log(level);
	server_options &options = cmd.server;
	parse_listen(cmd.listen, options);
	options.log = &log;
	std::string path = index_path(cmd.index);
	Xapian::doccount documents = count_documents(path);
	raise_descriptor_limit();
	// Blocked before the server threads start, so they inherit the mask and
	// the signals reach sigwait below.
	sigset_t signals;
	sigemptyset(&signals);
	for (int signal : {SIGINT, SIGTERM, SIGHUP})
		sigaddset(&signals, signal);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	std::unique_ptr<http_server> server;
	try {
		server = std::make_unique<http_server>(path, options);
	} catch (const server_error &error) {
		log.write(log_level::error, error.what());
		return 1;
	}
	log.write(log_level::info,
		"serving " + path + " (" + std::to_string(documents) + " documents) with " +
			std::to_string(server->threads()) + " threads at http://" +
			options.address + ":" + std::to_string(server->port()) + "/");
	serve_until_stopped(*server, log, signals);
	server.reset();
	return 0;
}

std::string help_footer()
{
	std::string dir = default_index_dir();
	return "\nThe index lives in --index DIR; without it: " +
		(dir.empty() ? std::string("(unset)") : dir) +
		"\n($XDG_DATA_HOME/sorvexfs/index, else ~/.local/share/sorvexfs/index).\n"
		"For serve, --index may also name a Xapian stub file joining remote shards,\n"
		"one line per shard: \"remote HOST:PORT\" (a xapian-tcpsrv) or \"auto PATH\".\n\n"
		"Examples:\n"
		"  sorvexfs-searchd index                       # Debian package descriptions of this machine\n"
		"  sorvexfs-searchd index ~/notes               # a tree of .txt/.md/.html files\n"
		"  sorvexfs-searchd index pages.jsonl           # {\"url\":..,\"title\":..,\"text\":..} per line\n"
		"  sorvexfs-searchd serve --listen 127.0.0.1:8080\n";
}

}  // namespace

int main(int argc, char **argv)
{
	CLI::App
		app{"sorvexfs-searchd: the search service behind sorvexfs search folders.\n"
		    "Builds a full-text index (Xapian: BM25 ranking, English stemming, phrase and\n"
		    "boolean queries) and answers GET /search?q=WORDS&num=N with a results page.",
			PROGRAM};
	app.footer(help_footer());
	app.require_subcommand(1);

	index_command index_cmd;
	CLI::App *index = app.add_subcommand("index",
		"Build the index anew from SOURCE (replaces what --index held)");
	index->add_option("SOURCE", index_cmd.source,
		"A directory of text/Markdown/HTML files, a JSON-lines file, or a dpkg status or apt "
		"Packages file; none: this machine's Debian package descriptions "
		"(/var/lib/dpkg/status and /var/lib/apt/lists/*_Packages)");
	index->add_option("--index", index_cmd.index, "Index folder to write (default: see below)");
	index->add_option("--format", index_cmd.format,
		     "What SOURCE is; auto tells by its kind and name")
		->check(CLI::IsMember({"auto", "debian", "files", "jsonl"}))
		->default_str("auto");
	index->add_option("--base-url", index_cmd.base_url,
		"For files: link each to URL/relative-path instead of a file:// URL");
	index->add_option("--suite", index_cmd.suite,
		"For Debian packages: release named in the links "
		"https://packages.debian.org/SUITE/NAME (default: this machine's, from /etc/os-release)");

	serve_command serve_cmd;
	CLI::App *serve = app.add_subcommand("serve",
		"Answer searches over HTTP until SIGINT or SIGTERM; SIGHUP reopens the index");
	serve->add_option("--listen", serve_cmd.listen,
		     "IPv4 address and port to listen at (port 0: any free one)")
		->default_str(DEFAULT_LISTEN);
	serve->add_option("--index", serve_cmd.index,
		"Index folder or stub file to search (default: see below)");
	serve->add_option("--public-url", serve_cmd.server.public_url,
		"Start of the Cached and Similar links, like http://search.example:8080 "
		"(default: the Host the client asked for, else the address it reached)");
	serve->add_option("--request-timeout", serve_cmd.server.request_timeout,
		     "Seconds a request may take to arrive; a stalled one is answered 408 and closed")
		->check(CLI::Range(1u, 3600u))
		->default_str("10");
	serve->add_option("--threads", serve_cmd.server.threads,
		     "Serving threads, each with its own open index (default: one per core)")
		->check(CLI::Range(1u, 1024u));
	serve->add_option("--max-connections", serve_cmd.server.max_connections,
		     "Connections open at once; more are closed at once")
		->check(CLI::Range(1u, 1000000u))
		->default_str("4000");
	serve->add_option("--max-connections-per-address",
		     serve_cmd.server.max_connections_per_address,
		     "Connections open at once from one client address")
		->check(CLI::Range(1u, 1000000u))
		->default_str("32");
	serve->add_option("--search-seconds", serve_cmd.server.search_seconds,
		     "Time one search may take; it then answers with the best hits found so far")
		->check(CLI::Range(0.001, 3600.0))
		->default_str("5");
	serve->add_option("--log-level", serve_cmd.log_level,
		     "Least important log lines written: error, warning, info (one access line "
		     "per request) or debug (also what each search found)")
		->check(CLI::IsMember({"error", "warning", "info", "debug"}))
		->default_str("info");

	CLI11_PARSE(app, argc, argv);
	try {
		return index->parsed() ? run_index(index_cmd) : run_serve(serve_cmd);
	} catch (const usage_error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	} catch (const corpus_error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	} catch (const Xapian::Error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.get_description().c_str());
	} catch (const std::exception &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	}
	return 1;
}
