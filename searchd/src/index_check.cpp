// The index read through in a child process: see index_check.h.
#include "index_check.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unordered_map>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>

namespace searchd {

namespace {

// Apart from what a crash leaves (ASan exits with 1).
const int DAMAGED_EXIT = 3;

struct verdict {
	std::string version;
	std::string damage;
};

std::mutex verdicts_lock;
std::unordered_map<std::string, verdict> verdicts;  // by folder

// Everything a search, an expansion or a stored copy may read.
std::string read_through(const std::string &dir)
{
	try {
		Xapian::Database db(dir);
		for (auto term = db.allterms_begin(); term != db.allterms_end(); ++term)
			for (auto post = db.postlist_begin(*term); post != db.postlist_end(*term);
				++post)
				(void)post.get_wdf();
		for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
			Xapian::Document doc = db.get_document(*id);
			(void)doc.get_data();
			for (auto value = doc.values_begin(); value != doc.values_end(); ++value)
				(void)*value;
			for (auto term = doc.termlist_begin(); term != doc.termlist_end(); ++term)
				(void)*term;
		}
	} catch (const Xapian::Error &error) {
		return error.get_description();
	} catch (const std::exception &error) {
		return error.what();
	}
	return "";
}

void write_all(int fd, const std::string &text)
{
	for (size_t done = 0; done < text.size();) {
		ssize_t wrote = write(fd, text.data() + done, text.size() - done);
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0)
			return;
		done += static_cast<size_t>(wrote);
	}
}

std::string read_all(int fd)
{
	std::string text;
	char buffer[512];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return text;
		text.append(buffer, static_cast<size_t>(got));
	}
}

}  // namespace

std::string index_damage(const std::string &dir)
{
	int pipe_fds[2];
	if (pipe2(pipe_fds, O_CLOEXEC) != 0)
		return std::string("cannot check it: ") + std::strerror(errno);
	pid_t child = fork();
	if (child < 0) {
		int cause = errno;
		close(pipe_fds[0]);
		close(pipe_fds[1]);
		return std::string("cannot check it: ") + std::strerror(cause);
	}
	if (child == 0) {
		close(pipe_fds[0]);
		std::string damage = read_through(dir);
		write_all(pipe_fds[1], damage);
		_exit(damage.empty() ? 0 : DAMAGED_EXIT);
	}
	close(pipe_fds[1]);
	std::string damage = read_all(pipe_fds[0]);
	close(pipe_fds[0]);
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	if (WIFSIGNALED(status))
		return "reading it crashed (" + std::string(strsignal(WTERMSIG(status))) + ")";
	if (WEXITSTATUS(status) != DAMAGED_EXIT && WEXITSTATUS(status) != 0)
		return "reading it crashed (exit status " + std::to_string(WEXITSTATUS(status)) +
			")";
	return damage;
}

std::string index_damage_once(const std::string &dir, const std::string &version)
{
	std::lock_guard<std::mutex> hold(verdicts_lock);
	verdict &known = verdicts[dir];
	if (known.version != version) {
		known.damage = index_damage(dir);
		known.version = version;
	}
	return known.damage;
}

}  // namespace searchd
