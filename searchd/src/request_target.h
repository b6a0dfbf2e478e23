// The target of a request as the service reads it: strictly, so a bad
// percent escape, a number out of range or a query that is no UTF-8 is a
// refusal (400), never a guess. Takes the usual "/search?q=a" and the
// absolute form "http://host/search?q=a" a client sends to a proxy.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace searchd {

// A request that cannot be answered as asked: carries the status and why.
struct refusal {
	int status;
	std::string message;
};

// The path and query of a target in absolute form; any other as it is.
std::string origin_form(const std::string &target);

class request_target {
public:
	// Throws refusal on a bad percent escape in the path or the query.
	explicit request_target(const std::string &target);

	// The decoded path.
	const std::string &path() const { return path_; }
	// The first value given for `name`, decoded ("+" a space).
	const std::string *find(const std::string &name) const;
	// A whole number from `min` to `max`; `fallback` when absent; throws
	// refusal otherwise.
	unsigned long number(const std::string &name, unsigned long min, unsigned long max,
		unsigned long fallback) const;
	// The words of "q", white space squeezed; throws refusal when not UTF-8.
	std::string words() const;

private:
	void add(const std::string &pair);

	std::string path_;
	std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace searchd
