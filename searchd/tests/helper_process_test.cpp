// The helper processes the index check and the document readers start: what
// one writes comes back whole, its environment carries the marks asked for,
// and one that runs past its deadline or writes past its bound is killed,
// while one that cannot be started says why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "helper_process.h"

namespace {

using namespace std::chrono_literals;

searchd::helper_job shell(const std::string &script)
{
	searchd::helper_job job;
	job.program = "/bin/sh";
	job.args = {"sh", "-c", script};
	return job;
}

TEST(HelperProcess, GivesBackItsOutputStatusAndEnvironmentMarks)
{
	searchd::helper_job job = shell("printf '%s' \"$HELPER_MARK\"; exit 3");
	job.marks = {"HELPER_MARK=marked"};
	searchd::helper_outcome outcome = searchd::run_helper(job);
	EXPECT_EQ(outcome.spawn_error, 0);
	EXPECT_EQ(outcome.output, "marked");
	EXPECT_TRUE(outcome.in_time);
	ASSERT_TRUE(WIFEXITED(outcome.status));
	EXPECT_EQ(WEXITSTATUS(outcome.status), 3);
}

TEST(HelperProcess, IsKilledPastItsDeadlineOrItsOutputBound)
{
	const struct {
		const char *name;
		std::string script;
		std::chrono::milliseconds time;
		size_t output_max;
		bool in_time;
	} rows[] = {
		{"runs on", "echo started; exec sleep 30", 300ms, 1 << 20, false},
		{"writes on", "exec yes", 30s, 4096, true},
	};
	for (const auto &r : rows) {
		searchd::helper_job job = shell(r.script);
		job.deadline = std::chrono::steady_clock::now() + r.time;
		job.output_max = r.output_max;
		searchd::helper_outcome outcome = searchd::run_helper(job);
		EXPECT_EQ(outcome.in_time, r.in_time) << r.name;
		ASSERT_TRUE(WIFSIGNALED(outcome.status)) << r.name;
		EXPECT_EQ(WTERMSIG(outcome.status), SIGKILL) << r.name;
		EXPECT_LE(outcome.output.size(), r.output_max + 64 * 1024) << r.name;
	}
}

TEST(HelperProcess, ThatCannotBeStartedSaysWhy)
{
	searchd::helper_job job = shell("true");
	job.program = "/nonexistent/helper";
	EXPECT_EQ(searchd::run_helper(job).spawn_error, ENOENT);
}

}  // namespace
