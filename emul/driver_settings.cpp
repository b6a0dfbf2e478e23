// Driver-settings reader of the emulated kernel. A file holds one parameter a
// line: a key, optionally followed by a value (a word or a quoted string, with
// backslash escapes); '#' starts a comment. Booleans read as on/off, true/false,
// yes/no, enabled/disabled or 1/0. The first line naming a key is the one used.
// Only regular files of a bounded size are read (driver_settings_size_max).
#include "emul/driver_settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/kernel.h"

namespace {

struct parameter {
	std::string key;
	bool has_value;
	std::string value;
};

struct settings_file {
	std::vector<parameter> parameters;
};

std::mutex paths_mutex;  // guards settings_directory, named_files and given_values
std::string settings_directory = "/etc/sorvexfs";
std::map<std::string, std::string> named_files;
std::map<std::string, std::map<std::string, std::string>> given_values;

// Reads one word or quoted string at pos; false at the end of the line or a comment.
bool read_word(const std::string &line, size_t &pos, std::string &word)
{
	while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
		pos++;
	if (pos >= line.size() || line[pos] == '#')
		return false;
	word.clear();
	char quote = 0;
	if (line[pos] == '"' || line[pos] == '\'')
		quote = line[pos++];
	for (; pos < line.size(); pos++) {
		char c = line[pos];
		if (c == '\\' && pos + 1 < line.size()) {
			word += line[++pos];
		} else if (quote != 0 && c == quote) {
			pos++;
			break;
		} else if (quote == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '#')) {
			break;
		} else {
			word += c;
		}
	}
	return true;
}

const parameter *find_parameter(void *handle, const char *key)
{
	if (handle == nullptr || key == nullptr)
		return nullptr;
	for (const parameter &p : static_cast<settings_file *>(handle)->parameters)
		if (p.key == key)
			return &p;
	return nullptr;
}

// The whole text of an open settings file; false when it grew past the limit
// since it was opened, or cannot be read.
bool read_text(int fd, std::string *text)
{
	char buffer[4096];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 || text->size() + (size_t)got > driver_settings_size_max)
			return false;
		if (got == 0)
			return true;
		text->append(buffer, (size_t)got);
	}
}

}  // namespace

int driver_settings_open(const std::string &path)
{
	// Non-blocking, so that opening a pipe does not wait for a writer.
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return -1;
	struct stat st;
	int failure = 0;
	if (fstat(fd, &st) != 0)
		failure = errno;
	else if (!S_ISREG(st.st_mode))
		failure = EINVAL;
	else if (st.st_size > (off_t)driver_settings_size_max)
		failure = EFBIG;
	if (failure != 0) {
		close(fd);
		errno = failure;
		return -1;
	}
	return fd;
}

void driver_settings_set_directory(const std::string &directory)
{
	std::lock_guard<std::mutex> guard(paths_mutex);
	settings_directory = directory;
}

void driver_settings_set_file(const std::string &name, const std::string &path)
{
	std::lock_guard<std::mutex> guard(paths_mutex);
	if (path.empty())
		named_files.erase(name);
	else
		named_files[name] = path;
}

std::string driver_settings_path(const std::string &name)
{
	std::lock_guard<std::mutex> guard(paths_mutex);
	auto it = named_files.find(name);
	return it != named_files.end() ? it->second : settings_directory + "/" + name;
}

void driver_settings_set_value(const std::string &name, const std::string &key,
	const std::string &value)
{
	std::lock_guard<std::mutex> guard(paths_mutex);
	if (value.empty())
		given_values[name].erase(key);
	else
		given_values[name][key] = value;
}

void *load_driver_settings(const char *name)
{
	if (name == nullptr)
		return nullptr;
	std::vector<parameter> given;
	{
		std::lock_guard<std::mutex> guard(paths_mutex);
		for (const auto &[key, value] : given_values[name])
			given.push_back({key, true, value});
	}
	std::string text;
	int fd = driver_settings_open(driver_settings_path(name));
	if (fd < 0 && given.empty())
		return nullptr;
	if (fd >= 0) {
		bool read = read_text(fd, &text);
		close(fd);
		if (!read)
			return nullptr;
	}
	auto *file = new settings_file{given};
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		size_t pos = 0;
		parameter p{"", false, ""};
		if (!read_word(line, pos, p.key))
			continue;
		p.has_value = read_word(line, pos, p.value);
		file->parameters.push_back(p);
	}
	return file;
}

int32 unload_driver_settings(void *handle)
{
	if (handle == nullptr)
		return B_BAD_VALUE;
	delete static_cast<settings_file *>(handle);
	return B_OK;
}

const char *get_driver_parameter(void *handle, const char *key, const char *unknown_value,
	const char *no_arg_value)
{
	const parameter *p = find_parameter(handle, key);
	if (p == nullptr)
		return unknown_value;
	return p->has_value ? p->value.c_str() : no_arg_value;
}

bool get_driver_boolean_parameter(void *handle, const char *key, bool unknown_value,
	bool no_arg_value)
{
	const parameter *p = find_parameter(handle, key);
	if (p == nullptr)
		return unknown_value;
	if (!p->has_value)
		return no_arg_value;
	static const char *const truths[] = {"1", "true", "yes", "on", "enabled"};
	static const char *const falsehoods[] = {"0", "false", "no", "off", "disabled"};
	for (const char *word : truths)
		if (strcasecmp(p->value.c_str(), word) == 0)
			return true;
	for (const char *word : falsehoods)
		if (strcasecmp(p->value.c_str(), word) == 0)
			return false;
	return unknown_value;
}
