// Debug output of the emulated kernel: kdprintf formats one line and keeps it,
// mirrored to standard error on request, and into the writing thread's own
// capture while it has one (thread-local, so it takes no lock). Lines carry
// words and titles from users and servers: the mirror quotes their control
// characters, so no line can forge another or drive a terminal.
#include "emul/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/kernel.h"
#include "text/printed_text.h"

namespace {

std::mutex log_mutex;  // guards lines and the two switches
std::vector<std::string> lines;
bool keep_lines = false;  // tests that read the lines turn keeping on
bool mirror = std::getenv("SORVEXFS_DEBUG") != nullptr &&
	std::strcmp(std::getenv("SORVEXFS_DEBUG"), "1") == 0;

thread_local bool capturing = false;
thread_local std::vector<std::string> captured;

// The line as standard error shows it: the newline that ends it kept.
std::string mirrored_line(const std::string &line)
{
	bool ended = !line.empty() && line.back() == '\n';
	std::string quoted = printable_text(ended ? line.substr(0, line.size() - 1) : line);
	return ended ? quoted + '\n' : quoted;
}

}  // namespace

void kdprintf(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	va_list measure;
	va_copy(measure, args);
	int length = std::vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	std::string line(length > 0 ? (size_t)length : 0, '\0');
	if (length > 0)
		std::vsnprintf(&line[0], (size_t)length + 1, format, args);
	va_end(args);

	if (capturing)
		captured.push_back(line);
	std::lock_guard<std::mutex> guard(log_mutex);
	if (mirror)
		std::fputs(mirrored_line(line).c_str(), stderr);
	if (keep_lines)
		lines.push_back(std::move(line));
}

std::vector<std::string> debug_log_lines()
{
	std::lock_guard<std::mutex> guard(log_mutex);
	return lines;
}

void debug_log_clear()
{
	std::lock_guard<std::mutex> guard(log_mutex);
	lines.clear();
}

void debug_log_keep(bool keep)
{
	std::lock_guard<std::mutex> guard(log_mutex);
	keep_lines = keep;
}

void debug_log_mirror(bool to_stderr)
{
	std::lock_guard<std::mutex> guard(log_mutex);
	mirror = to_stderr;
}

bool debug_log_contains(const std::string &text)
{
	std::lock_guard<std::mutex> guard(log_mutex);
	for (const std::string &line : lines)
		if (line.find(text) != std::string::npos)
			return true;
	return false;
}

void debug_log_capture_start()
{
	captured.clear();
	capturing = true;
}

std::vector<std::string> debug_log_capture_take()
{
	capturing = false;
	std::vector<std::string> taken;
	taken.swap(captured);
	return taken;
}
