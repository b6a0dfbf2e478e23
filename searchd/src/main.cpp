// sorvexfs-searchd: builds the full-text index (`index`) and serves results
// pages from it over HTTP (`serve`). Command line, defaults and the error
// messages a person sees live here; the work is in the library. Exit status:
// 0 success, 1 a failed command, 2 a command line that cannot be used.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "corpus.h"
#include "http_server.h"
#include "index_writer.h"

namespace {

using namespace searchd;

const char PROGRAM[] = "sorvexfs-searchd";
const char DEFAULT_LISTEN[] = "127.0.0.1:80";
const char VERSION_TEXT[] = "sorvexfs " SORVEXFS_VERSION;
const int FAILURE_EXIT = 1, USAGE_EXIT = 2;

// A command line that cannot be used, as against a command that failed.
struct usage_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};
struct command_failure : std::runtime_error {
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
		throw command_failure(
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
		throw command_failure(cmd.source + ": no such file or directory");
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
			throw command_failure(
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
	std::string public_url;
	unsigned request_timeout = 10;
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

std::unique_ptr<search_index> open_index(const std::string &path)
{
	try {
		return std::make_unique<search_index>(path);
	} catch (const Xapian::DatabaseOpeningError &error) {
		throw command_failure("--index " + path + ": no index there (" + error.get_msg() +
			"); build one with: " + PROGRAM + " index --index " + path);
	} catch (const Xapian::Error &error) {
		throw command_failure("--index " + path + ": " + error.get_description());
	}
}

int run_serve(const serve_command &cmd)
{
	server_options options;
	parse_listen(cmd.listen, options);
	options.public_url = cmd.public_url;
	options.request_timeout = cmd.request_timeout;
	std::string path = index_path(cmd.index);
	std::unique_ptr<search_index> index = open_index(path);
	// Blocked before the server thread starts, so that thread inherits the
	// mask and the signals reach sigwait below.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
	Xapian::doccount documents = index->document_count();
	std::unique_ptr<http_server> server;
	try {
		server = std::make_unique<http_server>(*index, options);
	} catch (const server_error &error) {
		throw command_failure("--listen " + std::string(error.what()));
	}
	std::fprintf(stderr, "searchd: serving %s (%lu documents) at http://%s:%u/\n", path.c_str(),
		static_cast<unsigned long>(documents), options.address.c_str(), server->port());
	sd_notify(0, "READY=1");  // Type=notify units start their dependants now
	int received = 0;
	sigwait(&stop_signals, &received);
	sd_notify(0, "STOPPING=1");
	std::fprintf(stderr, "searchd: %s, stopping\n", received == SIGINT ? "SIGINT" : "SIGTERM");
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
	CLI::App *serve =
		app.add_subcommand("serve", "Answer searches over HTTP until SIGINT or SIGTERM");
	serve->add_option("--listen", serve_cmd.listen,
		     "IPv4 address and port to listen at (port 0: any free one)")
		->default_str(DEFAULT_LISTEN);
	serve->add_option("--index", serve_cmd.index,
		"Index folder or stub file to search (default: see below)");
	serve->add_option("--public-url", serve_cmd.public_url,
		"Start of the Cached and Similar links, like http://search.example:8080 "
		"(default: the Host the client asked for, else the address it reached)");
	serve->add_option("--request-timeout", serve_cmd.request_timeout,
		     "Seconds a request may take to arrive; a stalled one is answered 408 and closed")
		->check(CLI::Range(1u, 3600u))
		->default_str("10");

	app.set_version_flag("-V,--version", VERSION_TEXT);
	index->set_version_flag("-V,--version", VERSION_TEXT);
	serve->set_version_flag("-V,--version", VERSION_TEXT);
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &error) {
		return app.exit(error) == 0 ? 0 : USAGE_EXIT;
	}
	try {
		return index->parsed() ? run_index(index_cmd) : run_serve(serve_cmd);
	} catch (const usage_error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
		return USAGE_EXIT;
	} catch (const corpus_error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	} catch (const Xapian::Error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.get_description().c_str());
	} catch (const std::exception &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	}
	return FAILURE_EXIT;
}
