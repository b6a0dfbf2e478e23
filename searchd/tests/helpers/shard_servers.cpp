// Finding and starting the shard server.
#include "shard_servers.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "index_writer.h"
#include "searchd_fixture.h"

namespace searchd_test {

const char SHARD_SERVER[] = "xapian-tcpsrv";

std::vector<searchd::corpus_doc> fixture_documents()
{
	std::vector<searchd::corpus_doc> docs;
	function_sink keep([&](searchd::corpus_doc &&doc) { docs.push_back(std::move(doc)); });
	searchd::read_json_lines(fixture("corpus.jsonl"), keep);
	return docs;
}

void build_whole_and_shards(const std::vector<searchd::corpus_doc> &docs, const std::string &whole,
	const std::string &first, const std::string &second)
{
	searchd::index_writer all(whole, [](const std::string &, searchd::progress_kind) {});
	searchd::index_writer a(first, [](const std::string &, searchd::progress_kind) {});
	searchd::index_writer b(second, [](const std::string &, searchd::progress_kind) {});
	// Documents 0, 3, 6 and so on go to `second`, the others to `first`: of twelve, four and
	// eight. The copies are needed because `docs` is const and each document is added twice.
	for (size_t i = 0; i < docs.size(); ++i) {
		all.add(searchd::corpus_doc(docs[i]));
		(i % 3 == 0 ? b : a).add(searchd::corpus_doc(docs[i]));
	}
	all.finish();
	a.finish();
	b.finish();
}

bool on_path(const std::string &program)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "";
	// `<=` lets the empty entry after a trailing colon be looked at too. For the last entry find()
	// gives npos, which min() turns into the size, so `start` then passes the size and the loop
	// ends.
	for (size_t start = 0; start <= dirs.size();) {
		size_t end = std::min(dirs.find(':', start), dirs.size());
		std::error_code error;
		auto status =
			std::filesystem::status(dirs.substr(start, end - start) + "/" + program,
				error);
		if (!error && std::filesystem::is_regular_file(status))
			return true;
		start = end + 1;
	}
	return false;
}

std::unique_ptr<child_process> start_shard_at(const std::string &dir, unsigned short port)
{
	auto shard = std::make_unique<child_process>(std::vector<std::string>{SHARD_SERVER,
		"--interface", "127.0.0.1", "--port", std::to_string(port), "--quiet", dir});
	// Without std::move the conditional would copy `shard`, which unique_ptr forbids.
	return wait_for_listener(port) ? std::move(shard) : nullptr;
}

std::unique_ptr<child_process> start_shard(const std::string &dir, unsigned short &port)
{
	// Each attempt asks for a new port; after five failures `port` still holds the last one tried.
	for (int attempt = 0; attempt < 5; ++attempt) {
		port = free_port();
		if (auto shard = start_shard_at(dir, port))
			return shard;
	}
	return nullptr;
}

}  // namespace searchd_test
