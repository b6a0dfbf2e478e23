// Settings warnings: each line of the file, as "key value", beside the value the
// volume took for that key.
#include "frontends/volume/settings_warnings.h"

#include <arpa/inet.h>
#include <sstream>

namespace {

const char comment_lead = '#';
const char known_keys[] = "server, max_results, max_nodes, sync_unlink, excerpts, reuse";
const char *const numeric_keys[] = {"max_results", "max_nodes", "reuse"};
const char server_key[] = "server";

// The value the volume took for key; false when it took none.
bool value_taken(const std::vector<setting_taken> &taken, const std::string &key,
	std::string *value)
{
	for (const setting_taken &setting : taken) {
		if (setting.key != key)
			continue;
		*value = setting.value;
		return true;
	}
	return false;
}

bool is_numeric_key(const std::string &key)
{
	for (const char *numeric : numeric_keys)
		if (key == numeric)
			return true;
	return false;
}

bool is_ipv4_address(const std::string &text)
{
	in_addr address;
	return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The warning for one "key value" line, or empty.
std::string line_warning(const std::string &key, const std::string &value,
	const std::vector<setting_taken> &settings)
{
	std::string taken;
	if (!value_taken(settings, key, &taken))
		return "unknown key " + key + ", not read (the volume reads " + known_keys + ")";
	if (is_numeric_key(key) && taken != value)
		return key + " " + value + " is taken as " + taken;
	// A value the command line gave instead is reported, not this line's.
	if (key == server_key && taken == value && !is_ipv4_address(value))
		return "server " + value +
			" is no IPv4 address, so the volume asks 0.0.0.0; give an address, or the "
			"name with --server";
	return "";
}

}  // namespace

std::vector<std::string> settings_warnings(const std::string &path, const std::string &text,
	const std::vector<setting_taken> &taken)
{
	std::vector<std::string> warnings;
	std::string ignored;
	if (!value_taken(taken, server_key, &ignored))
		return warnings;  // the volume read no settings file
	std::istringstream lines(text);
	std::string line;
	for (int number = 1; std::getline(lines, line); number++) {
		std::istringstream words(line.substr(0, line.find(comment_lead)));
		std::string key, value;
		if (!(words >> key))
			continue;
		words >> value;
		bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
			value.back() == value[0];
		if (quoted)
			value = value.substr(1, value.size() - 2);
		std::string warning = line_warning(key, value, taken);
		if (!warning.empty())
			warnings.push_back(path + ":" + std::to_string(number) + ": " + warning);
	}
	return warnings;
}
