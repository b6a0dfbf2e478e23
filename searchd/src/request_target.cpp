// Request targets read strictly: see request_target.h.
#include "request_target.h"

#include <algorithm>
#include <cctype>

#include "text/text_util.h"

namespace searchd {

namespace {

// Digits of the largest number any parameter takes.
const size_t NUMBER_DIGITS_MAX = 10;

}  // namespace

std::string origin_form(const std::string &target)
{
	size_t scheme_end = target.find("://");
	if (target.empty() || target[0] == '/' || scheme_end == std::string::npos)
		return target;
	std::string scheme = target.substr(0, scheme_end);
	for (char &c : scheme)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	if (scheme != "http" && scheme != "https")
		return target;
	size_t path = target.find_first_of("/?", scheme_end + 3);
	if (path == std::string::npos)
		return "/";
	return target[path] == '/' ? target.substr(path) : "/" + target.substr(path);
}

request_target::request_target(const std::string &target)
{
	std::string origin = origin_form(target);
	// Split before decoding, so an escaped "%3F" stays part of the path.
	size_t question = origin.find('?');
	if (!percent_decode(origin.substr(0, question), false, path_))
		throw refusal{400, "bad percent escape in the path"};
	if (question == std::string::npos)
		return;
	std::string query = origin.substr(question + 1);
	for (size_t start = 0; start < query.size();) {
		// Without a further "&", npos is cut to the query's size, and the next start lies past the
		// end, which stops the loop.
		size_t end = std::min(query.find('&', start), query.size());
		add(query.substr(start, end - start));
		start = end + 1;
	}
}

const std::string *request_target::find(const std::string &name) const
{
	for (const auto &[key, value] : pairs_)
		if (key == name)
			return &value;
	return nullptr;
}

// The fallback is not held to the range: cache_answer passes 0 with a minimum of 1 to tell a
// missing id.
unsigned long request_target::number(const std::string &name, unsigned long min, unsigned long max,
	unsigned long fallback) const
{
	const std::string *text = find(name);
	if (text == nullptr)
		return fallback;
	std::string range = std::to_string(min) + " to " + std::to_string(max);
	// Leading zeros count towards the ten digits, and signs or spaces are refused; std::stoul then
	// sees digits only.
	bool digits = !text->empty() && text->size() <= NUMBER_DIGITS_MAX &&
		text->find_first_not_of("0123456789") == std::string::npos;
	unsigned long value = digits ? std::stoul(*text) : 0;
	if (!digits || value < min || value > max)
		throw refusal{400, name + " must be a whole number from " + range};
	return value;
}

std::string request_target::words() const
{
	const std::string *q = find("q");
	// A missing q gives empty words, no refusal; words_answer refuses them itself.
	std::string words = q ? squeeze_spaces(*q) : "";
	if (!is_valid_utf8(words))
		throw refusal{400, "q is not UTF-8 text"};
	return words;
}

void request_target::add(const std::string &pair)
{
	if (pair.empty())
		return;
	// Only the first "=" splits, before decoding: "q=a=b" gives "a=b", and a bare "q" an empty
	// value.
	size_t equals = pair.find('=');
	std::string key, value;
	bool ok = percent_decode(pair.substr(0, equals), true, key) &&
		(equals == std::string::npos ||
			percent_decode(pair.substr(equals + 1), true, value));
	if (!ok)
		throw refusal{400, "bad percent escape in the query string"};
	pairs_.emplace_back(std::move(key), std::move(value));
}

}  // namespace searchd
