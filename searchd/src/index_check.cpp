// The index read through in a process of its own: see index_check.h.
#include "index_check.h"

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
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

// The mark of an index known whole, and what it is written to first.
const char WHOLE_MARK[] = "sorvexfs.whole";
const char WHOLE_MARK_NEW[] = "sorvexfs.whole.new";
// Xapian's lock file, empty, rewritten by every writer that opens the index.
const char XAPIAN_LOCK_FILE[] = "flintlock";

// Each file of the index folder (the lock file and the marks left out), by
// name, with its size, inode and modification and change times.
std::string index_files_stamp(const std::string &dir)
{
	std::vector<std::string> lines;
	std::error_code error;
	for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
		std::string name = entry.path().filename().string();
		struct stat info {};
		if (name == XAPIAN_LOCK_FILE || name.rfind(WHOLE_MARK, 0) == 0 ||
			stat(entry.path().c_str(), &info) != 0)
			continue;
		lines.push_back(name + " " + std::to_string(info.st_size) + " " +
			std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) +
			"." + std::to_string(info.st_mtim.tv_nsec) + " " +
			std::to_string(info.st_ctim.tv_sec) + "." +
			std::to_string(info.st_ctim.tv_nsec) + "\n");
	}
	std::sort(lines.begin(), lines.end());
	std::string stamp;
	for (const std::string &line : lines)
		stamp += line;
	return error ? std::string() : stamp;
}

}  // namespace

std::string index_damage_unless_known_whole(const std::string &dir)
{
	std::ifstream mark(dir + "/" + WHOLE_MARK, std::ios::binary);
	std::string marked((std::istreambuf_iterator<char>(mark)),
		std::istreambuf_iterator<char>());
	std::string stamp = index_files_stamp(dir);
	if (!stamp.empty() && marked == stamp)
		return "";
	std::string damage = index_damage(dir);
	if (damage.empty())
		remember_index_whole(dir);
	return damage;
}

// Written beside and renamed into place, so a mark is never read half written;
// one that cannot be written costs only the next run's read.
void remember_index_whole(const std::string &dir)
{
	std::string stamp = index_files_stamp(dir);
	std::string written = dir + "/" + WHOLE_MARK_NEW;
	{
		std::ofstream mark(written, std::ios::binary | std::ios::trunc);
		mark << stamp;
		if (stamp.empty() || !mark.flush())
			return;
	}
	std::error_code ignored;
	std::filesystem::rename(written, dir + "/" + WHOLE_MARK, ignored);
}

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
