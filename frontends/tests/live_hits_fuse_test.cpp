// Hits that live, through a real mount: each hit's text from the page as its
// excerpt (user.SORVEX:excerpt and user.xdg.comment, and in the html
// bookmark), or none with --no-excerpts; a hit of a file of this machine as a
// symbolic link to that file (format auto), every other hit an html bookmark;
// and `touch` on a search folder refreshing it in place, with inodes kept, the
// kernel's watchers told of each removal, an open listing read on across it,
// and a failed refresh leaving the folder as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "frontends/control/control_channel.h"
#include "frontends/control/mount_identity.h"
#include "test_support/results_page.h"
#include "helpers/served_mount.h"

namespace {

const std::string accents = [] {
	std::string text;
	for (int n = 0; n < 130; n++)
		text += "\xc3\xa9";
	return text;
}();

std::string excerpt_page()
{
	return http_ok(results_page(1,
		{{"http://tea.example/", "Tea", "", "", "Tea &amp; <b>cakes</b> at &#x34;"},
			{"http://long.example/", "Long", "", "", accents},
			{"http://none.example/", "Bare", "", "", ""}}));
}

bool lists_xattr(const std::string &path, const std::string &name)
{
	char names[8192];
	ssize_t length = listxattr(path.c_str(), names, sizeof(names));
	for (ssize_t at = 0; at < length; at += (ssize_t)std::strlen(names + at) + 1)
		if (name == names + at)
			return true;
	return false;
}

class excerpt_fuse_test : public served_mount_test {
protected:
	explicit excerpt_fuse_test(std::vector<std::string> extra = {})
		: served_mount_test({loopback_script::whole(excerpt_page())}),
		  extra(std::move(extra))
	{
	}
	std::vector<std::string> mount_arguments() override
	{
		std::vector<std::string> arguments = served_mount_test::mount_arguments();
		arguments.insert(arguments.end(), extra.begin(), extra.end());
		return arguments;
	}
	std::vector<std::string> search()
	{
		program_result result = query({"tea"});
		EXPECT_EQ(result.exit_status, 0) << result.err << mount_log();
		return lines_of(result.out);
	}
	const std::vector<std::string> extra;
};

class no_excerpt_fuse_test : public excerpt_fuse_test {
protected:
	no_excerpt_fuse_test() : excerpt_fuse_test({"-o", "no_excerpts"}) {}
};

TEST_F(excerpt_fuse_test, each_hit_shows_its_text_from_the_page)
{
	std::vector<std::string> hits = search();
	ASSERT_EQ(hits.size(), 3u);
	const struct {
		const char *label;
		std::string excerpt;
	} cases[] = {
		{"references decoded, tags stripped", "Tea & cakes at 4"},
		// 255 bytes would split the 128th character.
		{"cut on a character", accents.substr(0, 254)},
	};
	for (size_t n = 0; n < std::size(cases); n++) {
		SCOPED_TRACE(cases[n].label);
		EXPECT_EQ(xattr(hits[n], "user.SORVEX:excerpt"), cases[n].excerpt);
		EXPECT_EQ(xattr(hits[n], "user.xdg.comment"), cases[n].excerpt);
		EXPECT_TRUE(lists_xattr(hits[n], "user.xdg.comment"));
	}
	EXPECT_NE(read_file(hits[0]).find("<p>Tea &amp; cakes at 4</p>"), std::string::npos)
		<< read_file(hits[0]);
	EXPECT_EQ(xattr(hits[2], "user.SORVEX:excerpt"), "<" + std::string(strerror(ENODATA)) + ">")
		<< "a hit without text has none";
	EXPECT_FALSE(lists_xattr(hits[2], "user.xdg.comment"));
}

TEST_F(no_excerpt_fuse_test, no_hit_shows_an_excerpt)
{
	std::vector<std::string> hits = search();
	ASSERT_EQ(hits.size(), 3u);
	for (const std::string &hit : hits) {
		EXPECT_EQ(xattr(hit, "user.SORVEX:excerpt"),
			"<" + std::string(strerror(ENODATA)) + ">");
		EXPECT_FALSE(lists_xattr(hit, "user.SORVEX:excerpt"));
		EXPECT_FALSE(lists_xattr(hit, "user.xdg.comment"));
		EXPECT_EQ(read_file(hit).find("cakes"), std::string::npos);
	}
}

// Files of this machine that the page's file: URLs name, made in a folder
// of the test's own.
struct local_file {
	const char *label;
	std::string name;  // on disk
	std::string url_tail;  // the URL after the folder's path
	bool localhost;  // file://localhost/ rather than file:///
};

const local_file local_files[] = {
	{"a space", "a b.txt", "a%20b.txt", false},
	{"a percent sign", "100%.txt", "100%25.txt", false},
	{"non-ASCII", "\xc3\xa9t\xc3\xa9.txt", "%C3%A9t%c3%a9.txt", false},
	{"localhost", "host.txt", "host.txt", true},
};

// The folder of the files, made before the mount's page is written.
struct local_files_folder {
	temp_directory files;
};

class link_fuse_test : protected local_files_folder, public served_mount_test {
protected:
	link_fuse_test() : served_mount_test({loopback_script::whole(page())}) {}

	std::string page()
	{
		std::vector<page_hit> hits;
		for (const local_file &file : local_files) {
			std::ofstream(files.file(file.name))
				<< "contents of " << file.label << "\n";
			std::string prefix = file.localhost ? "file://localhost" : "file://";
			hits.push_back(
				{prefix + files.path() + "/" + file.url_tail, file.label, "", ""});
		}
		hits.push_back({"http://web.example/", "Web", "", ""});
		hits.push_back({"file://elsewhere.example/etc/hosts", "Elsewhere", "", ""});
		return http_ok(results_page(1, hits));
	}
};

TEST_F(link_fuse_test, local_files_are_links_to_themselves_and_the_rest_html)
{
	program_result result = query({"docs"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	std::vector<std::string> hits = lines_of(result.out);
	ASSERT_EQ(hits.size(), std::size(local_files) + 2);
	std::map<std::string, unsigned char> types;
	DIR *dir = opendir(at("docs").c_str());
	ASSERT_NE(dir, nullptr);
	while (dirent *entry = readdir(dir))
		types[entry->d_name] = entry->d_type;
	closedir(dir);
	for (size_t n = 0; n < std::size(local_files); n++) {
		const local_file &file = local_files[n];
		SCOPED_TRACE(file.label);
		struct stat st;
		ASSERT_EQ(lstat(hits[n].c_str(), &st), 0) << strerror(errno);
		EXPECT_TRUE(S_ISLNK(st.st_mode));
		char target[4096];
		ssize_t length = readlink(hits[n].c_str(), target, sizeof(target));
		ASSERT_GT(length, 0) << strerror(errno);
		EXPECT_EQ(std::string(target, (size_t)length), files.file(file.name));
		EXPECT_EQ(read_file(hits[n]), "contents of " + std::string(file.label) + "\n");
		EXPECT_EQ(types[file.label], DT_LNK);
	}
	// Linux keeps no user attributes on links: query --json reads them.
	result = query({"--json", "docs"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	std::vector<std::string> lines = lines_of(result.out);
	ASSERT_EQ(lines.size(), hits.size()) << result.out;
	EXPECT_NE(lines[0].find("\"path\":\"" + hits[0] + "\""), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("\"META:url\":\"file://" + files.path() + "/a%20b.txt\""),
		std::string::npos)
		<< lines[0];
	EXPECT_NE(lines[0].find("\"SORVEX:order\":1"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("\"META:keyw\":\"docs\""), std::string::npos) << lines[0];
	for (size_t n = std::size(local_files); n < hits.size(); n++) {
		struct stat st;
		ASSERT_EQ(lstat(hits[n].c_str(), &st), 0) << strerror(errno);
		EXPECT_TRUE(S_ISREG(st.st_mode)) << hits[n];
		EXPECT_EQ(read_file(hits[n]).rfind("<!DOCTYPE html>", 0), 0u) << hits[n];
	}
}

page_hit refresh_hit(const std::string &key, const std::string &title)
{
	return {"http://refresh.example/" + key, title, "", ""};
}

const std::string page_before = http_ok(results_page(1,
	{refresh_hit("a", "Alpha"), refresh_hit("b", "Beta"), refresh_hit("c", "Gamma"),
		refresh_hit("d", "Delta")}));
// b and d gone, e new, c first.
const std::string page_after = http_ok(results_page(1,
	{refresh_hit("c", "Gamma, revised"), refresh_hit("a", "Alpha"),
		refresh_hit("e", "Epsilon")}));

// The page before, the page after, then a server that fails.
std::vector<loopback_script> refresh_scripts()
{
	return {loopback_script::whole(page_before), loopback_script::whole(page_after),
		loopback_script::whole("HTTP/1.0 500 Internal Server Error\r\n\r\n")};
}

class refresh_fuse_test : public served_mount_test {
protected:
	explicit refresh_fuse_test(std::vector<loopback_script> scripts = refresh_scripts())
		: served_mount_test(std::move(scripts))
	{
	}

	ino_t inode_of(const std::string &path)
	{
		struct stat st;
		return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
	}
};

// Watches of the named files in folder through inotify: each one's removal
// as the kernel's watchers see it.
class deletion_watch {
public:
	deletion_watch(const std::string &folder, const std::vector<std::string> &names)
		: fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
	{
		for (const std::string &name : names)
			watched_[inotify_add_watch(fd_, (folder + "/" + name).c_str(),
				IN_DELETE_SELF)] = name;
	}
	~deletion_watch() { close(fd_); }

	// The names whose deletion was seen, waiting up to wait for count of them.
	std::set<std::string> deleted(size_t count, std::chrono::milliseconds wait)
	{
		std::set<std::string> names;
		auto until = std::chrono::steady_clock::now() + wait;
		while (names.size() < count && std::chrono::steady_clock::now() < until) {
			pollfd ready = {fd_, POLLIN, 0};
			if (poll(&ready, 1, 100) <= 0)
				continue;
			alignas(inotify_event) char buffer[4096];
			ssize_t got = read(fd_, buffer, sizeof(buffer));
			for (ssize_t at = 0; at < got;) {
				const inotify_event *event = (const inotify_event *)(buffer + at);
				if ((event->mask & IN_DELETE_SELF) != 0)
					names.insert(watched_[event->wd]);
				at += (ssize_t)(sizeof(inotify_event) + event->len);
			}
		}
		return names;
	}

private:
	int fd_;
	std::map<int, std::string> watched_;
};

TEST_F(refresh_fuse_test, touch_refreshes_the_folder_in_place)
{
	program_result result = query({"greek"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	std::string folder = at("greek");
	ino_t alpha = inode_of(folder + "/Alpha"), gamma = inode_of(folder + "/Gamma");
	ino_t folder_inode = inode_of(folder);
	ASSERT_NE(alpha, 0u);
	ASSERT_NE(inode_of(folder + "/Beta"), 0u);  // the kernel holds the entries
	ASSERT_NE(inode_of(folder + "/Delta"), 0u);
	deletion_watch watch(folder, {"Alpha", "Beta", "Gamma", "Delta"});
	DIR *open_listing = opendir(folder.c_str());
	ASSERT_NE(open_listing, nullptr);
	ASSERT_NE(readdir(open_listing), nullptr);

	ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), nullptr, 0), 0)
		<< strerror(errno) << mount_log();

	EXPECT_EQ(watch.deleted(2, std::chrono::seconds(5)),
		(std::set<std::string>{"Beta", "Delta"}))
		<< "each removal a deletion";
	EXPECT_TRUE(watch.deleted(1, std::chrono::milliseconds(200)).empty()) << "and nothing else";
	EXPECT_EQ(inode_of(folder), folder_inode);
	EXPECT_EQ(inode_of(folder + "/Alpha"), alpha);
	EXPECT_EQ(inode_of(folder + "/Gamma"), gamma) << "kept under its name";
	EXPECT_EQ(xattr(folder + "/Gamma", "user.META:title"), "Gamma, revised");
	EXPECT_EQ(inode_of(folder + "/Beta"), 0u);
	EXPECT_EQ(listing(folder),
		(std::vector<std::string>{"..", ".", "Gamma", "Alpha", "Epsilon"}))
		<< "in the new page's order";
	EXPECT_NE(read_file(folder + "/Gamma").find("Gamma, revised"), std::string::npos)
		<< "the kernel holds no contents from before";
	int more = 0;
	errno = 0;
	while (readdir(open_listing) != nullptr && more < 100)
		more++;
	EXPECT_EQ(errno, 0) << "the open listing reads on to its end";
	closedir(open_listing);

	// The server fails now: the folder stays as it is, and the mount says why.
	EXPECT_NE(utimensat(AT_FDCWD, folder.c_str(), nullptr, 0), 0);
	EXPECT_EQ(listing(folder),
		(std::vector<std::string>{"..", ".", "Gamma", "Alpha", "Epsilon"}));
	EXPECT_EQ(inode_of(folder + "/Gamma"), gamma);
	EXPECT_NE(mount_log().find("failed: server answered 500"), std::string::npos)
		<< mount_log();
}

// The page before, then the page after once the test lets it go.
class held_refresh_fuse_test : public refresh_fuse_test {
protected:
	held_refresh_fuse_test()
		: refresh_fuse_test(
			  {loopback_script::whole(page_before), loopback_script::held(page_after)})
	{
	}
};

// Far longer than a look at the mount takes; only a look held up by the
// refresh comes near it.
const int look_limit_ms = 20000;

TEST_F(held_refresh_fuse_test, a_touch_waiting_on_the_server_holds_up_no_other_path)
{
	program_result result = query({"greek"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	std::string folder = at("greek");
	pid_t touch = start_program({"touch", folder}, work.file("touch.log"));
	ASSERT_EQ(server.wait_for_requests(2).size(), 2u) << "the refresh asked nothing";

	program_result stat = run_program({"stat", "--format=%n", at("README")}, look_limit_ms);
	program_result ls = run_program({"ls", "-a", mount_point}, look_limit_ms);
	int ignored = 0;
	EXPECT_EQ(waitpid(touch, &ignored, WNOHANG), 0) << "the touch ended before the looks";
	EXPECT_EQ(stat.exit_status, 0) << stat.err;
	EXPECT_EQ(stat.out, at("README") + "\n");
	EXPECT_EQ(ls.exit_status, 0) << ls.err;
	EXPECT_NE(ls.out.find("README\n"), std::string::npos) << ls.out;

	server.release();
	EXPECT_EQ(wait_for_exit(touch, look_limit_ms), 0) << read_file(work.file("touch.log"));
	EXPECT_EQ(listing(folder),
		(std::vector<std::string>{"..", ".", "Gamma", "Alpha", "Epsilon"}));
}

}  // namespace

namespace {

class refresh_command_fuse_test : public refresh_fuse_test {
protected:
	program_result refresh(const std::vector<std::string> &folder_or_words)
	{
		std::vector<std::string> arguments = {"refresh", mount_point};
		arguments.insert(arguments.end(), folder_or_words.begin(), folder_or_words.end());
		return run_program(sorvexfs_argv(arguments), 60000);
	}
};

TEST_F(refresh_command_fuse_test, refreshes_a_folder_named_by_its_words)
{
	program_result result = query({"greek", "letters"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	ino_t gamma = inode_of(at("greek letters/Gamma"));
	result = refresh({"greek", "letters"});
	EXPECT_EQ(result.exit_status, 0) << result.err << mount_log();
	EXPECT_EQ(listing(at("greek letters")),
		(std::vector<std::string>{"..", ".", "Gamma", "Alpha", "Epsilon"}));
	EXPECT_EQ(inode_of(at("greek letters/Gamma")), gamma);

	ASSERT_EQ(mkdir(at("by hand").c_str(), 0755), 0);
	result = refresh({"by hand"});
	EXPECT_EQ(result.exit_status, 1);
	EXPECT_NE(result.err.find("not a search folder"), std::string::npos) << result.err;
	result = refresh({"greek letters"});  // the server fails now
	EXPECT_EQ(result.exit_status, 1);
	EXPECT_NE(result.err.find(
			  "refresh of " + at("greek letters") + " failed: server answered 500"),
		std::string::npos)
		<< result.err;
	EXPECT_EQ(inode_of(at("greek letters/Gamma")), gamma);
}

// A refresh asked of the control socket names its folder by node id, as the
// command sends it; a client may name anything. Every node that is no search
// folder, an id nothing on the volume has (a search link's inode, one no node
// got), and a search folder taken out of the root while an open listing holds
// it each fail with a reason of their own, and only the search folder's is a
// failed refresh in the mount's log.
TEST_F(refresh_command_fuse_test, a_refresh_by_id_of_anything_but_a_search_folder_says_why)
{
	ASSERT_EQ(query({"greek"}).exit_status, 0) << mount_log();
	ASSERT_EQ(query({"gone"}).exit_status, 0) << mount_log();
	ASSERT_EQ(mkdir(at("by hand").c_str(), 0755), 0);
	DIR *holding = opendir(at("gone").c_str());
	ASSERT_NE(holding, nullptr);
	ino_t gone = inode_of(at("gone"));
	ASSERT_EQ(run_program({"rm", "-r", at("gone")}).exit_status, 0);
	std::string socket, device, error;
	ASSERT_TRUE(control_socket_path(mount_point, false, &socket, &error)) << error;
	ASSERT_TRUE(device_of_path(mount_point, &device, &error)) << error;
	const int64_t unused_id = (int64_t)1 << 39;

	struct id_case {
		const char *name;
		int64_t id;
		std::string failure;
	};
	const std::string not_searched = "not a search folder";
	const id_case cases[] = {
		{"the root", (int64_t)inode_of(mount_point), not_searched},
		{"a file of the root", (int64_t)inode_of(at("README")), not_searched},
		{"a bookmark", (int64_t)inode_of(at("greek/Alpha")), not_searched},
		{"a folder made by hand", (int64_t)inode_of(at("by hand")), not_searched},
		{"a search link", (int64_t)inode_of(at("?greek")),
			"nothing on the volume has id " + std::to_string(inode_of(at("?greek")))},
		{"an id no node got", unused_id,
			"nothing on the volume has id " + std::to_string(unused_id)},
		{"a search folder out of the root", (int64_t)gone,
			"the search folder has left the root"},
	};
	for (const id_case &row : cases) {
		control_answer answer;
		ASSERT_TRUE(control_refresh(socket, device, row.id, &answer, &error))
			<< row.name << ": " << error;
		EXPECT_FALSE(answer.ok) << row.name;
		EXPECT_EQ(answer.failure, row.failure) << row.name;
	}
	closedir(holding);
	EXPECT_EQ(mount_log().find("refresh of a search folder failed: nothing"), std::string::npos)
		<< mount_log();
	EXPECT_NE(mount_log().find(
			  "refresh of a search folder failed: the search folder has left the root"),
		std::string::npos)
		<< mount_log();
	EXPECT_EQ(server.requests().size(), 2u) << "a refresh asked the server";
}

}  // namespace

namespace {

// A page the volume does not recognise fails the refresh of a search folder
// like any other failure of its search, never as a folder that is none.
const char unrecognised_page[] = "<html>no results here</html>";

class unrecognised_refresh_fuse_test : public served_mount_test {
protected:
	unrecognised_refresh_fuse_test()
		: served_mount_test({loopback_script::whole(
					     http_ok(results_page(1, {refresh_hit("a", "Alpha")}))),
			  loopback_script::whole(http_ok(unrecognised_page)),
			  loopback_script::whole(http_ok(unrecognised_page))})
	{
	}
};

TEST_F(unrecognised_refresh_fuse_test, touch_fails_and_says_why)
{
	program_result result = query({"greek"});
	ASSERT_EQ(result.exit_status, 0) << result.err << mount_log();
	std::string folder = at("greek");
	EXPECT_NE(utimensat(AT_FDCWD, folder.c_str(), nullptr, 0), 0)
		<< "touch succeeded" << mount_log();
	EXPECT_NE(mount_log().find("failed: the results page was not recognised"),
		std::string::npos)
		<< mount_log();
	EXPECT_EQ(listing(folder), (std::vector<std::string>{"..", ".", "Alpha"}));
	result = run_program(sorvexfs_argv({"refresh", mount_point, "greek"}), 60000);
	EXPECT_EQ(result.exit_status, 1);
	EXPECT_NE(result.err.find(
			  "refresh of " + folder + " failed: the results page was not recognised"),
		std::string::npos)
		<< result.err;
}

}  // namespace

namespace {

class excerpt_search_test : public search_command_fixture {};

// `sorvexfs search --json` carries each hit's excerpt, and none with
// --no-excerpts or for a hit without text.
TEST_F(excerpt_search_test, json_lines_carry_the_excerpt)
{
	loopback_server server({loopback_script::whole(excerpt_page())});
	program_result result = search(server.port(), {"--json"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	std::vector<std::string> lines = lines_of(result.out);
	ASSERT_EQ(lines.size(), 3u) << result.out;
	EXPECT_NE(lines[0].find("\"excerpt\":\"Tea & cakes at 4\""), std::string::npos) << lines[0];
	EXPECT_EQ(lines[2].find("excerpt"), std::string::npos) << lines[2];
	result = search(server.port(), {"--json", "--no-excerpts"});
	ASSERT_EQ(result.exit_status, 0) << result.err;
	EXPECT_EQ(result.out.find("excerpt"), std::string::npos) << result.out;
}

}  // namespace
