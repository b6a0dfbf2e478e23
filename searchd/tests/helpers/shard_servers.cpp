// Finding and starting the shard server.
#include "shard_servers.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace searchd_test {

const char SHARD_SERVER[] = "xapian-tcpsrv";

bool on_path(const std::string &program)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "";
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
	return wait_for_listener(port) ? std::move(shard) : nullptr;
}

std::unique_ptr<child_process> start_shard(const std::string &dir, unsigned short &port)
{
	for (int attempt = 0; attempt < 5; ++attempt) {
		port = free_port();
		if (auto shard = start_shard_at(dir, port))
			return shard;
	}
	return nullptr;
}

}  // namespace searchd_test
