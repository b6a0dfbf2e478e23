// A fresh directory under /tmp for one test, removed with all it holds when the
// object goes: settings files, dump files and other host-side files live there.
#pragma once

#include <string>

class temp_directory {
public:
	explicit temp_directory(const char *prefix = "sorvexfs");
	~temp_directory();
	temp_directory(const temp_directory &) = delete;
	temp_directory &operator=(const temp_directory &) = delete;

	const std::string &path() const { return path_; }
	// path() + "/" + name
	std::string file(const std::string &name) const;
	std::string path(const std::string &name) const { return file(name); }

private:
	std::string path_;
};
