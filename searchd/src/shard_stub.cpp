// Reading stub files, and opening the copies of shards they name.
#include "shard_stub.h"

#include <fstream>

#include "text/text_util.h"

namespace searchd {

namespace {

// Turns the lines of a stub file into shards with their copies, and opens one copy on request.
// read_shard_stub() splits each line into its kind and the rest, and has parse_remote() or
// is_local_backend() judge it; nothing is connected at that point. The transport noted in each
// endpoint later decides which Xapian call open_endpoint() makes and how the endpoint is named.
const char *const LOCAL_BACKENDS[] = {"auto", "glass", "chert"};

bool is_local_backend(const std::string &word)
{
	for (const char *backend : LOCAL_BACKENDS)
		if (word == backend)
			return true;
	return false;
}

std::string folder_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// "HOST:PORT" or ":PROGRAM ARGS"; false when it is neither.
bool parse_remote(const std::string &text, shard_endpoint &endpoint)
{
	if (!text.empty() && text[0] == ':') {
		size_t space = text.find(' ');
		endpoint.how = shard_endpoint::transport::program;
		// For ":prog -x 5" the space is at 5, so 4 characters from 1 on give "prog", and the
		// arguments are "-x 5".
		endpoint.where = text.substr(1, space == std::string::npos ? space : space - 1);
		endpoint.args = space == std::string::npos ? "" : text.substr(space + 1);
		return !endpoint.where.empty();
	}
	// The last colon separates the port, so a host may hold colons itself.
	size_t colon = text.rfind(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
		text.find(' ') != std::string::npos)
		return false;
	std::string port = text.substr(colon + 1);
	// The length and digit tests come first, so std::stoul() can neither throw nor overflow; ports
	// 1 to 65535 pass.
	if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
		std::stoul(port) == 0 || std::stoul(port) > 65535)
		return false;
	endpoint.how = shard_endpoint::transport::tcp;
	endpoint.where = text.substr(0, colon);
	endpoint.port = static_cast<unsigned>(std::stoul(port));
	return true;
}

}  // namespace

std::string shard_endpoint::name() const
{
	switch (how) {
	case transport::tcp: return where + ":" + std::to_string(port);
	case transport::program: return ":" + where + (args.empty() ? "" : " " + args);
	default: return where;
	}
}

std::string shard_endpoint::error_context() const
{
	switch (how) {
	case transport::tcp: return "remote:tcp(" + name() + ")";
	// Unlike in name(), the space stays even when there are no arguments.
	case transport::program: return "remote:prog(" + where + " " + args + ")";
	default: return where;
	}
}

std::vector<shard> read_shard_stub(const std::string &path)
{
	std::ifstream in(path);
	if (!in)
		throw Xapian::DatabaseOpeningError("cannot read the stub file " + path);
	std::vector<shard> shards;
	std::string line;
	// Blank lines and comments are counted too, so the number in an error is the line's place in
	// the file.
	for (unsigned number = 1; std::getline(in, line); ++number) {
		line = squeeze_spaces(line);
		if (line.empty() || line[0] == '#')
			continue;
		size_t space = line.find(' ');
		std::string kind = line.substr(0, space);
		std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
		shard_endpoint endpoint;
		bool ok;
		if (kind == "remote" || kind == "replica") {
			// A replica belongs to the last shard read, so it cannot come first. That shard may be
			// a local one.
			ok = parse_remote(rest, endpoint) && (kind == "remote" || !shards.empty());
		} else {
			ok = is_local_backend(kind) && !rest.empty();
			endpoint.backend = kind;
			endpoint.where = !ok || rest[0] == '/' ? rest : folder_of(path) + rest;
		}
		if (!ok)
			throw Xapian::DatabaseOpeningError(path + ":" + std::to_string(number) +
				": cannot use \"" + line +
				"\"; a line is \"remote HOST:PORT\", \"remote :PROGRAM ARGS\", "
				"\"replica\" and the same for the shard above, or \"auto PATH\"");
		if (kind == "replica")
			shards.back().replicas.push_back(std::move(endpoint));
		else
			shards.push_back({{std::move(endpoint)}});
	}
	// Also reached when the file holds only comments; callers get at least one shard.
	if (shards.empty())
		throw Xapian::DatabaseOpeningError("the stub file " + path + " names no shard");
	return shards;
}

Xapian::Database open_endpoint(const shard_endpoint &endpoint, double timeout)
{
	auto milliseconds = static_cast<unsigned>(timeout * 1000);
	switch (endpoint.how) {
	case shard_endpoint::transport::tcp:
		// Given twice: once for reads and writes, once for the connect.
		return Xapian::Remote::open(endpoint.where, endpoint.port, milliseconds,
			milliseconds);
	case shard_endpoint::transport::program:
		return Xapian::Remote::open(endpoint.where, endpoint.args, milliseconds);
	// The timeout has no part in a local open, and Xapian finds out the backend itself.
	default: return Xapian::Database(endpoint.where);
	}
}

}  // namespace searchd
