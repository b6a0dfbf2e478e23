// The index read through in a process of its own: see index_check.h.
#include "index_check.h"

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <unordered_map>
#include <xapian.h>

#include "helper_process.h"

namespace searchd {

namespace {

struct verdict {
	std::string version;
	std::string damage;
};

std::mutex verdicts_lock;  // guards verdicts
std::unordered_map<std::string, verdict> verdicts;  // by folder
std::mutex program_lock;  // guards check_program()

// Set in the child's environment: a program that reads an index through
// never starts another to do it, whatever program it turns out to be.
const char READING_THROUGH_NAME[] = "SORVEXFS_READING_INDEX_THROUGH";
const char PROGRAM_NAME[] = "sorvexfs-searchd";

// Empty until set, when this program is not sorvexfs-searchd: another
// program given the check command's arguments would do something else.
std::string &check_program()
{
	static std::string path = [] {
		std::error_code error;
		std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
		bool searchd = self.size() >= sizeof PROGRAM_NAME - 1 &&
			self.compare(self.size() - (sizeof PROGRAM_NAME - 1), std::string::npos,
				PROGRAM_NAME) == 0;
		return searchd ? self : std::string();
	}();
	return path;
}

}  // namespace

std::string read_index_through(const std::string &dir)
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

void set_index_check_program(const std::string &path)
{
	std::lock_guard<std::mutex> hold(program_lock);
	check_program() = path;
}

// The check command's standard output is its verdict: empty, or the damage;
// it fails when it finds damage, and a crash fails it too.
std::string index_damage(const std::string &dir)
{
	std::string program;
	{
		std::lock_guard<std::mutex> hold(program_lock);
		program = check_program();
	}
	if (program.empty() || std::getenv(READING_THROUGH_NAME) != nullptr)
		return read_index_through(dir);
	helper_job job;
	job.program = program;
	job.args = {PROGRAM_NAME, "check", "--verdict", "--index", dir};
	job.marks = {std::string(READING_THROUGH_NAME) + "=1"};
	helper_outcome outcome = run_helper(job);
	if (outcome.spawn_error != 0)
		return "cannot check it: " + program + ": " + std::strerror(outcome.spawn_error);
	std::string damage = outcome.output;
	while (!damage.empty() && damage.back() == '\n')
		damage.pop_back();
	int status = outcome.status;
	if (WIFSIGNALED(status))
		return "reading it crashed (" + std::string(strsignal(WTERMSIG(status))) + ")";
	if (WEXITSTATUS(status) == 0)
		return "";
	if (damage.empty())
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
