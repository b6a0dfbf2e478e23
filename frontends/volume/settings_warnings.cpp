// Settings warnings: each line of the file, as "key value", beside the value the
// volume took for that key; and the server line against the volume's reading
// of an address.
#include "frontends/volume/settings_warnings.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <strings.h>

namespace {

const char comment_lead = '#';
const char known_keys[] = "server, max_results, max_nodes, sync_unlink, excerpts, reuse";
const char *const numeric_keys[] = {"max_results", "max_nodes", "reuse"};
const char *const boolean_keys[] = {"sync_unlink", "excerpts"};
// The words the host's settings reader takes as a boolean, either way.
const char *const boolean_words[] = {"1", "true", "yes", "on", "enabled", "0", "false", "no", "off",
	"disabled"};
const char server_key[] = "server";
const int address_parts = 4;
const size_t server_text_kept = 19;  // the volume cuts a longer server there

struct settings_line {
	int number;
	std::string key, value;
};

// Each line holding a key, with its value (unquoted; empty when none).
std::vector<settings_line> settings_lines(const std::string &text)
{
	std::vector<settings_line> found;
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
		found.push_back({number, key, value});
	}
	return found;
}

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

bool is_one_of(const std::string &word, const char *const *list, size_t count, bool ignore_case)
{
	for (size_t i = 0; i < count; i++)
		if (ignore_case ? strcasecmp(word.c_str(), list[i]) == 0 : word == list[i])
			return true;
	return false;
}

bool is_numeric_key(const std::string &key)
{
	return is_one_of(key, numeric_keys, std::size(numeric_keys), false);
}

bool is_boolean_key(const std::string &key)
{
	return is_one_of(key, boolean_keys, std::size(boolean_keys), false);
}

// The warning for one "key value" line that counts, or empty.
std::string line_warning(const std::string &key, const std::string &value,
	const std::vector<setting_taken> &settings)
{
	std::string taken;
	if (!value_taken(settings, key, &taken))
		return "unknown key " + key + ", not read (the volume reads " + known_keys + ")";
	if (is_numeric_key(key) && taken != value)
		return key + " " + value + " is taken as " + taken;
	bool boolean_word = is_one_of(value, boolean_words, std::size(boolean_words), true);
	if (is_boolean_key(key) && !value.empty() && !boolean_word)
		return key + " " + value + " is no yes or no (on/off, true/false, 1/0), so it is " +
			"taken as " + (taken == "t" ? "true" : "false");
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
	std::map<std::string, int> counting_lines;
	for (const settings_line &line : settings_lines(text)) {
		auto [first, is_first] = counting_lines.emplace(line.key, line.number);
		std::string warning = is_first
			? line_warning(line.key, line.value, taken)
			: line.key + " repeated, this line is not read: line " +
				std::to_string(first->second) + " counts";
		if (!warning.empty())
			warnings.push_back(
				path + ":" + std::to_string(line.number) + ": " + warning);
	}
	return warnings;
}

bool settings_server_line(const std::string &text, std::string *value, int *line)
{
	for (const settings_line &found : settings_lines(text)) {
		if (found.key != server_key)
			continue;
		*value = found.value;
		*line = found.number;
		return !found.value.empty();
	}
	return false;
}

bool server_is_host_name(const std::string &text)
{
	return text.empty() || text[0] < '0' || text[0] > '9';
}

std::string server_misread_as(const std::string &text)
{
	in_addr written;
	if (inet_pton(AF_INET, text.c_str(), &written) == 1)
		return "";
	// The volume's reading: of the first 19 characters, which it keeps, up to
	// four decimal numbers, each counting modulo 256, one character skipped
	// between them; fewer fill the last bytes.
	const std::string kept = text.substr(0, server_text_kept);
	uint32_t value = 0;
	const char *p = kept.c_str();
	for (int part = 0; part < address_parts; part++) {
		char *after = nullptr;
		unsigned long number = std::strtoul(p, &after, 10);
		value = (value >> 8) | ((uint32_t)(number & 0xff) << 24);
		if (*after == '\0')
			break;
		p = after + 1;
	}
	in_addr read = {value};
	char dotted[INET_ADDRSTRLEN];
	inet_ntop(AF_INET, &read, dotted, sizeof(dotted));
	return dotted;
}
