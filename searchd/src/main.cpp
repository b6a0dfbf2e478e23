// sorvexfs-searchd: builds the full-text index (`index`) and serves results
// pages from it over HTTP (`serve`). Command line, defaults and the error
// messages a person sees live here; the work is in the library. Exit status:
// 0 success, 1 a failed command, 2 a command line that cannot be used.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "corpus.h"
#include "document_reader.h"
#include "http_server.h"
#include "index_check.h"
#include "index_writer.h"
#include "reader_process.h"
#include "shard_split.h"
#include "text/usage_errors.h"
#include "tree_watch.h"

namespace {

using namespace searchd;

const char PROGRAM[] = "sorvexfs-searchd";
const char DEFAULT_LISTEN[] = "127.0.0.1:80";
const char VERSION_TEXT[] = "sorvexfs-searchd " SORVEXFS_VERSION;
const int FAILURE_EXIT = 1;
const size_t HELP_NAME_COLUMNS = 36;  // the longest option name and its value, on one line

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
	// A relative XDG_DATA_HOME is passed over, as the XDG rules ask, and HOME is tried instead.
	if (data_home != nullptr && data_home[0] == '/')
		return std::string(data_home) + "/sorvexfs/index";
	const char *home = std::getenv("HOME");
	if (home != nullptr && home[0] != '\0')
		return std::string(home) + "/.local/share/sorvexfs/index";
	// Empty means there is no default: index_path makes that an error, while help_footer prints
	// "(unset)".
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
	bool strict = false;
	bool rebuild = false;
	bool watch = false;
	std::string shard;  // "I/N", or empty for every document
	bool verbose = false;
	reading_limits limits;
};

const char STANDARD_INPUT[] = "-";
// How long a tree must stay quiet before --watch updates the index, and
// the longest it waits while changes go on.
const std::chrono::milliseconds WATCH_SETTLE(200);
const std::chrono::milliseconds WATCH_LONGEST(2000);

bool has_suffix(const std::string &text, const std::string &suffix)
{
	// The length is compared first, as the subtraction would wrap round for a text shorter than
	// the suffix.
	return text.size() >= suffix.size() &&
		text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// As much of the start of the file at `path` as tells its kind; empty when unreadable.
std::string file_head(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	std::string head(KIND_SAMPLE_BYTES, '\0');
	file.read(head.data(), static_cast<std::streamsize>(head.size()));
	head.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
	return head;
}

std::string detect_format(const index_command &cmd)
{
	if (cmd.format != "auto")
		return cmd.format;
	if (cmd.source.empty())
		return "debian";
	if (cmd.source == STANDARD_INPUT)
		return "jsonl";
	std::error_code error;
	if (std::filesystem::is_directory(cmd.source, error))
		return is_index_folder(cmd.source) ? "index" : "files";
	if (!std::filesystem::exists(cmd.source, error))
		throw command_failure(cmd.source + ": no such file or directory");
	std::string name = std::filesystem::path(cmd.source).filename().string();
	if (has_suffix(name, ".jsonl") || has_suffix(name, ".ndjson") || has_suffix(name, ".json"))
		return "jsonl";
	if (name == "status" || name.find("Packages") != std::string::npos)
		return "debian";
	// Any other file is one document, of the kind the walk of a folder would
	// find; a pipe or device is not read to find out.
	if (!std::filesystem::is_regular_file(cmd.source, error))
		throw usage_error(
			cmd.source + ": not a folder or a regular file; name its --format");
	std::string mime;
	if (kind_of_file(name, file_head(cmd.source), mime) == file_kind::none)
		throw usage_error(cmd.source + ": " + mime +
			", no reader takes it; name a document, a folder, or its --format");
	return "files";
}

// Progress is for a person watching: on a terminal the running line is
// rewritten in place and other lines clear it first; elsewhere only the
// reports and the summary are written. Each input skipped is listed only
// when `verbose`; the summary sums them by reason.
progress_sink terminal_progress(bool verbose)
{
	bool terminal = isatty(STDERR_FILENO) != 0;
	return [terminal, verbose](const std::string &line, progress_kind kind) {
		if (kind == progress_kind::skipped && !verbose)
			return;
		bool running = kind == progress_kind::running;
		if (!terminal) {
			if (!running)
				std::fprintf(stderr, "%s\n", line.c_str());
		} else if (running) {
			std::fprintf(stderr, "\r%s\033[K", line.c_str());
		} else {
			std::fprintf(stderr, "\r\033[K%s\n", line.c_str());
		}
	};
}

std::vector<std::string> package_lists(const index_command &cmd)
{
	if (!cmd.source.empty())
		return {cmd.source};
	std::vector<std::string> lists = system_package_lists();
	if (lists.empty())
		throw command_failure(
			"no package lists on this machine (no /var/lib/dpkg/status); give a SOURCE");
	return lists;
}

std::string release_name(const index_command &cmd)
{
	return cmd.suite.empty() ? system_release_name() : cmd.suite;
}

// The source as the index records it: an index of the same source is
// updated rather than rebuilt. Standard input is never the same source.
index_source source_of(const index_command &cmd, const std::string &format)
{
	index_source source;
	if (format == "files") {
		source.id = "files " + text_tree_root(cmd.source) + " " + cmd.base_url;
		source.stamps_documents = true;
	} else if (format == "jsonl" && cmd.source != STANDARD_INPUT) {
		source.id = "jsonl " +
			std::filesystem::absolute(cmd.source).lexically_normal().string();
		source.stamp = file_stamp(cmd.source);
	} else if (format == "debian") {
		source.id = "debian " + release_name(cmd);
		for (const std::string &list : package_lists(cmd)) {
			source.id += " " + list;
			source.stamp += file_stamp(list) + ";";
		}
	}
	// Another shard of the same source is another index.
	if (!source.id.empty() && !cmd.shard.empty())
		source.id += " shard " + cmd.shard;
	return source;
}

void read_source(const index_command &cmd, const std::string &format, corpus_sink &sink)
{
	if (format == "files")
		read_text_tree(cmd.source, cmd.base_url, sink, cmd.limits);
	else if (format == "index")
		read_index_documents(cmd.source, sink);
	else if (format == "jsonl")
		read_json_lines(cmd.source, sink);
	else
		read_debian_packages(package_lists(cmd), release_name(cmd), sink);
}

// One pass over the source into the index; 1 when --strict refuses it.
int index_once(const index_command &cmd, const std::string &format, const std::string &dir,
	bool rebuild)
{
	// Under --strict each skip fails the run, so each is named.
	progress_sink progress = terminal_progress(cmd.verbose || cmd.strict);
	index_writer writer(dir, progress, source_of(cmd, format), rebuild);
	shard_choice choice;
	parse_shard_choice(cmd.shard, choice);
	shard_filter one_shard(writer, choice);
	if (!writer.source_current())
		read_source(cmd, format,
			choice.count > 0 ? static_cast<corpus_sink &>(one_shard) : writer);
	if (cmd.strict && writer.counts().skipped > 0) {
		progress(writer.counts_line() + ": --strict, so the index is left as it was",
			progress_kind::summary);
		for (const std::string &line : writer.skipped_lines())
			progress(line, progress_kind::summary);
		return 1;
	}
	writer.finish();
	return 0;
}

// A pass that fails (the index locked by another writer, say) is reported;
// the next change tries again.
int index_while_watching(const index_command &cmd, const std::string &dir)
{
	try {
		// Never a rebuild: --rebuild applies to the first pass only, and later ones update what
		// that pass built.
		return index_once(cmd, "files", dir, false);
	} catch (const Xapian::Error &error) {
		// Xapian::Error does not derive from std::exception, so the handler below would not catch
		// it.
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.get_description().c_str());
	} catch (const std::runtime_error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	}
	return 1;
}

// Runs until SIGINT or SIGTERM, updating the index after each change.
int watch_tree_changes(const index_command &cmd, const std::string &dir)
{
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
	int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
	if (stop_fd < 0)
		throw command_failure(std::string("--watch: ") + std::strerror(errno));
	std::string root = text_tree_root(cmd.source);
	int status =
		follow_tree_changes(root, stop_fd, WATCH_SETTLE, WATCH_LONGEST, [&](bool first) {
			if (!first)
				return index_while_watching(cmd, dir);
			int done = index_once(cmd, "files", dir, cmd.rebuild);
			std::fprintf(stderr, "%s: watching %s for changes\n", PROGRAM,
				root.c_str());
			return done;
		});
	std::fprintf(stderr, "%s: stopping\n", PROGRAM);
	close(stop_fd);
	return status;
}

int run_index(const index_command &cmd)
{
	std::string format = detect_format(cmd);
	bool directory = !cmd.source.empty() && std::filesystem::is_directory(cmd.source);
	bool file = !cmd.source.empty() && std::filesystem::is_regular_file(cmd.source);
	if (format == "files" && !directory && !file)
		throw usage_error(cmd.source + ": --format files needs a directory or a file");
	if (format == "debian" && directory)
		throw usage_error(cmd.source + ": --format debian needs a status or Packages file");
	if (cmd.watch && (format != "files" || !directory))
		throw usage_error("--watch: needs a directory SOURCE");
	shard_choice choice;
	if (!cmd.shard.empty() && !parse_shard_choice(cmd.shard, choice))
		throw usage_error("--shard " + cmd.shard +
			": give I/N, shard I of N, counted from 1 (N at most 1024)");
	std::error_code same_error;
	if (format == "index" &&
		std::filesystem::equivalent(cmd.source, index_path(cmd.index), same_error))
		throw usage_error(cmd.source +
			": an index cannot be split into itself; name "
			"another --index");
	std::string dir = index_path(cmd.index);
	if (cmd.watch)
		return watch_tree_changes(cmd, dir);
	return index_once(cmd, format, dir, cmd.rebuild);
}

struct serve_command {
	std::string listen = DEFAULT_LISTEN;
	std::string index;
	server_options server;
	double upstream_cache_seconds = std::chrono::duration<double>(cache_bounds{}.age).count();
	std::string log_level = "info";
	size_t page_cache_mib = server_options{}.page_cache_bytes >> 20;
};

void parse_listen(const std::string &listen, server_options &options)
{
	size_t colon = listen.rfind(':');
	std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
	// At most five digits reach std::stoul, so it can neither throw nor overflow; 99999 passes
	// here and is refused by the 65535 limit.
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
		// DatabaseOpeningError is itself a Xapian::Error, so this handler has to stand before the
		// general one.
		throw command_failure("--index " + path + ": no index there (" + error.get_msg() +
			"); build one with: " + PROGRAM + " index --index " + path);
	} catch (const Xapian::Error &error) {
		throw command_failure("--index " + path + ": " + error.get_description());
	}
}

// Every connection holds a descriptor: allow as many as the system lets us.
void raise_descriptor_limit()
{
	rlimit limit{};
	// A process may raise its soft limit up to the hard one without privileges. If either call
	// fails, the service goes on with the limit it has.
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
		limit.rlim_cur = limit.rlim_max;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
}

// Serves until SIGINT or SIGTERM; SIGHUP has every thread reopen the index.
void serve_until_stopped(http_server &server, logger &log, const sigset_t &signals)
{
	for (;;) {
		// Only the blocked signals in the set are taken, one at a time, so what follows is
		// ordinary code on the main thread and not a signal handler with its restrictions.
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
	options.page_cache_bytes = cmd.page_cache_mib << 20;
	options.log = &log;
	options.upstream_cache.age =
		std::chrono::milliseconds(static_cast<long>(cmd.upstream_cache_seconds * 1000));
	// With upstreams the index is searched only when named, and then must be there.
	bool upstreams = !options.upstreams.empty();
	std::string path = upstreams ? cmd.index : index_path(cmd.index);
	Xapian::doccount documents = path.empty() ? 0 : count_documents(path);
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
		return FAILURE_EXIT;
	} catch (const std::invalid_argument &error) {
		throw usage_error(error.what());
	}
	std::string sources = path.empty()
		? std::string()
		: path + " (" + std::to_string(documents) + " documents)";
	for (const std::string &upstream : options.upstreams)
		sources += (sources.empty() ? "upstream " : " and upstream ") + upstream;
	log.write(log_level::info,
		"serving " + sources + " with " + std::to_string(server->threads()) +
			" threads at http://" + options.address + ":" +
			std::to_string(server->port()) + "/");
	sd_notify(0, "READY=1");  // Type=notify units start their dependants now
	serve_until_stopped(*server, log, signals);
	sd_notify(0, "STOPPING=1");
	server.reset();
	return 0;
}

struct check_command {
	std::string index;
	bool verdict = false;
};

// Reads the index through; with --verdict prints only the damage found,
// for the service and the index command, which run it to learn that.
int run_check(const check_command &cmd)
{
	std::string path = index_path(cmd.index);
	// The service asks with --verdict only of an index it found; a person may
	// name one that is not there, which is no damage.
	if (!cmd.verdict && !std::filesystem::exists(path))
		throw command_failure("--index " + path +
			": no index there; build one with: " + PROGRAM + " index --index " + path);
	std::string damage = read_index_through(path);
	if (cmd.verdict) {
		std::printf("%s\n", damage.c_str());
	} else if (damage.empty()) {
		std::printf("%s: the index reads whole (%lu documents)\n", path.c_str(),
			static_cast<unsigned long>(Xapian::Database(path).get_doccount()));
	} else {
		std::fprintf(stderr,
			"%s: %s: the index is damaged (%s); rebuild it with: %s index --rebuild --index %s\n",
			PROGRAM, path.c_str(), damage.c_str(), PROGRAM, path.c_str());
	}
	return damage.empty() ? 0 : FAILURE_EXIT;
}

// Short, as --help is; sorvexfs-searchd(1) explains.
std::string help_footer()
{
	std::string dir = default_index_dir();
	return "--index DIR: default " + (dir.empty() ? std::string("(unset)") : dir) +
		"; for serve also a stub file\nof \"remote HOST:PORT\" shards. "
		"See sorvexfs-searchd(1).";
}

}  // namespace

int main(int argc, char **argv)
{
	// This program again, as a worker that reads one document (reader_process.h).
	if (argc > 1 && std::strcmp(argv[1], WORKER_COMMAND) == 0)
		return run_reader_worker(argc, argv);
	CLI::App app{"The search service behind sorvexfs search folders (Xapian over HTTP).",
		PROGRAM};
	app.footer(help_footer());
	app.get_formatter()->column_width(HELP_NAME_COLUMNS);
	app.require_subcommand(1);

	index_command index_cmd;
	CLI::App *index =
		app.add_subcommand("index", "Build the index from SOURCE, or bring it up to date");
	index->add_option("SOURCE", index_cmd.source,
		     "Folder or file, -: standard input; none: /var/lib/dpkg/status")
		->type_name("");
	index->add_option("--index", index_cmd.index, "Index folder to write")->type_name("DIR");
	index->add_option("--format", index_cmd.format,
		     "What SOURCE is: auto (default), debian, files, jsonl, index")
		->type_name("FORMAT")
		->check(CLI::IsMember({"auto", "debian", "files", "jsonl", "index"})
				.description(""));
	index->add_option("--base-url", index_cmd.base_url, "Link files as URL/path, not file://")
		->type_name("URL");
	index->add_option("--suite", index_cmd.suite, "Debian release the package links name")
		->type_name("NAME");
	index->add_flag("--strict", index_cmd.strict,
		"Fail, keeping the index, if input is skipped");
	index->add_flag("--rebuild", index_cmd.rebuild,
		"Build anew instead of bringing up to date");
	index->add_flag("--watch", index_cmd.watch, "For a folder: keep updating until SIGTERM");
	index->add_option("--shard", index_cmd.shard,
		     "Keep only shard I of N, by a hash of each URL")
		->type_name("I/N");
	index->add_flag("-v,--verbose", index_cmd.verbose, "List each input skipped, with why");
	index->add_option("--read-seconds", index_cmd.limits.seconds,
		     "Time a PDF may take to read, then it is skipped (default 30)")
		->type_name("SECONDS")
		->check(CLI::Range(1u, 3600u).description(""));

	serve_command serve_cmd;
	CLI::App *serve =
		app.add_subcommand("serve", "Answer searches over HTTP; SIGHUP reopens the index");
	serve->add_option("--listen", serve_cmd.listen,
		     std::string("IPv4 ADDRESS:PORT (port 0: a free one; default ") +
			     DEFAULT_LISTEN + ")")
		->type_name("ADDRESS:PORT");
	serve->add_option("--index", serve_cmd.index, "Index folder or stub file to search")
		->type_name("DIR");
	serve->add_option("--upstream", serve_cmd.server.upstreams,
		     "Also search this engine: searx, OpenSearch, {searchTerms} URL")
		->type_name("URL");
	serve->add_option("--upstream-seconds", serve_cmd.server.upstream_seconds,
		     "Time each upstream has for a search (default 5)")
		->type_name("SECONDS")
		->check(CLI::Range(0.1, 600.0).description(""));
	serve->add_option("--upstream-cache-seconds", serve_cmd.upstream_cache_seconds,
		     "Seconds upstream answers are kept (default 60; 0: no cache)")
		->type_name("SECONDS")
		->check(CLI::Range(0.0, 86400.0).description(""));
	serve->add_option("--upstream-cache-size", serve_cmd.server.upstream_cache.bytes,
		     "Memory for the answers kept, as 512K or 64M (default 32M)")
		->type_name("SIZE")
		->transform(CLI::AsSizeValue(false).description(""));
	serve->add_option("--public-url", serve_cmd.server.public_url,
		     "Start of the Cached and Similar links")
		->type_name("URL");
	serve->add_option("--request-timeout", serve_cmd.server.request_timeout,
		     "Seconds a request may take to arrive (1-3600, default 10)")
		->type_name("SECONDS")
		->check(CLI::Range(1u, 3600u).description(""));
	serve->add_option("--threads", serve_cmd.server.threads,
		     "Serving threads, each with its own index (default: one a core)")
		->type_name("N")
		->check(CLI::Range(1u, 1024u).description(""));
	serve->add_option("--max-connections", serve_cmd.server.max_connections,
		     "Connections open at once (default 4000)")
		->type_name("N")
		->check(CLI::Range(1u, 1000000u).description(""));
	serve->add_option("--max-connections-per-address",
		     serve_cmd.server.max_connections_per_address,
		     "Connections from one address (default 32)")
		->type_name("N")
		->check(CLI::Range(1u, 1000000u).description(""));
	serve->add_option("--page-cache", serve_cmd.page_cache_mib,
		     "Memory for results pages asked again (default 64; 0: none)")
		->type_name("MIB")
		->check(CLI::Range(size_t(0), size_t(1) << 20).description(""));
	serve->add_option("--search-seconds", serve_cmd.server.search_seconds,
		     "Time a search may take, then it is answered 503 (default 5)")
		->type_name("SECONDS")
		->check(CLI::Range(0.001, 3600.0).description(""));
	serve->add_option("--shard-timeout", serve_cmd.server.shards.timeout,
		     "Seconds to wait on a shard before its next copy (default 10)")
		->type_name("SECONDS")
		->check(CLI::Range(0.01, 3600.0).description(""));
	serve->add_option("--shard-retry", serve_cmd.server.shards.retry_seconds,
		     "Time a failed copy is passed over (default 30)")
		->type_name("SECONDS")
		->check(CLI::Range(0.01, 86400.0).description(""));
	serve->add_flag("--partial", serve_cmd.server.shards.partial,
		"Answer without a shard that has no copy up, not 503");
	serve->add_option("--log-level", serve_cmd.log_level,
		     "error, warning, info (default; access lines) or debug")
		->type_name("LEVEL")
		->check(CLI::IsMember({"error", "warning", "info", "debug"}).description(""));

	check_command check_cmd;
	CLI::App *check = app.add_subcommand("check", "Read an index through: is it whole?");
	check->add_option("--index", check_cmd.index, "Index folder to read")->type_name("DIR");
	check->add_flag("--verdict", check_cmd.verdict,
		"Print only the damage found (for programs)");

	app.set_version_flag("-V,--version", VERSION_TEXT);
	index->set_version_flag("-V,--version", VERSION_TEXT);
	serve->set_version_flag("-V,--version", VERSION_TEXT);
	check->set_version_flag("-V,--version", VERSION_TEXT);
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &error) {
		return usage_failure(app, error);
	}
	try {
		if (check->parsed())
			return run_check(check_cmd);
		return index->parsed() ? run_index(index_cmd) : run_serve(serve_cmd);
	} catch (const usage_error &error) {
		std::string command = index->parsed() ? "index" : "serve";
		std::fprintf(stderr, "%s\n", usage_line(PROGRAM, command, error.what()).c_str());
		return usage_exit_status;
	} catch (const corpus_error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	} catch (const Xapian::Error &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.get_description().c_str());
	} catch (const std::exception &error) {
		std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
	}
	return FAILURE_EXIT;
}
