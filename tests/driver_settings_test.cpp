// The emulated driver-settings reader: where a settings name is looked for, how
// a line gives a key and a value, how booleans read, and values given on a
// front end's command line that win over the file's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "emul/driver_settings.h"
#include "host/kernel.h"
#include "test_support/temp_directory.h"

namespace {

// Loads settings texts and checks what their keys then read as. The fixture points the reader at a
// temporary directory, load writes a file there and keeps the handle, and value queries that
// handle. The directory, file and value set through the driver_settings_set calls are held outside
// the handle and outlast a test, so TearDown resets them. Tests that change a setting between
// loads unload the old handle first and then load again.
const char NAME[] = "reader_test";

}  // namespace

class driver_settings_test : public ::testing::Test {
protected:
	void SetUp() override { driver_settings_set_directory(directory.path()); }

	// Unloads whatever handle still holds, so a test that unloads it by hand must store a new one
	// before it ends, or it would be released twice. An empty file or value takes the earlier one
	// back.
	void TearDown() override
	{
		if (handle != nullptr)
			unload_driver_settings(handle);
		driver_settings_set_file(NAME, "");
		driver_settings_set_value(NAME, "server", "");
		driver_settings_set_directory("/etc/sorvexfs");
	}

	void load(const std::string &text)
	{
		// The stream is a temporary: it is flushed and closed at the end of this statement, before
		// the reader opens the file.
		std::ofstream(directory.file(NAME)) << text;
		handle = load_driver_settings(NAME);
		ASSERT_NE(handle, nullptr);
	}

	// The two fallbacks differ so that a missing key and a key without a value can be told apart.
	std::string value(const char *key)
	{
		return get_driver_parameter(handle, key, "<absent>", "<no value>");
	}

	temp_directory directory{"sorvexfs-driver-settings"};
	void *handle = nullptr;
};

TEST_F(driver_settings_test, lines_give_keys_and_values)
{
	load("plain value\n"
	     "alone\n"
	     "commented  # not a value\n"
	     "trailing word # comment\n"
	     "quoted \"two words\" ignored\n"
	     "single 'one two'\n"
	     "escaped a\\ b\n"
	     "\ttabbed\t7\r\n"
	     "# whole line comment\n"
	     "twice first\n"
	     "twice second\n");
	EXPECT_EQ(value("plain"), "value");
	EXPECT_EQ(value("alone"), "<no value>");
	EXPECT_EQ(value("commented"), "<no value>");
	EXPECT_EQ(value("trailing"), "word");
	EXPECT_EQ(value("quoted"), "two words");
	EXPECT_EQ(value("single"), "one two");
	// The file holds a single backslash before the space, which keeps the space from ending the
	// value.
	EXPECT_EQ(value("escaped"), "a b");
	// Neither the tabs nor the carriage return before the newline become part of the key or value.
	EXPECT_EQ(value("tabbed"), "7");
	EXPECT_EQ(value("twice"), "first");
	EXPECT_EQ(value("missing"), "<absent>");
	EXPECT_EQ(value("#"), "<absent>");
}

TEST_F(driver_settings_test, booleans_read_the_usual_words)
{
	load("a on\nb off\nc TRUE\nd false\ne yes\nf No\ng enabled\nh disabled\ni 1\nj 0\n"
	     "k maybe\nl\n");
	// Both fallbacks are the opposite of the expected answer, here and in the next loop, so a pass
	// has to come from the word itself.
	for (const char *key : {"a", "c", "e", "g", "i"})
		EXPECT_TRUE(get_driver_boolean_parameter(handle, key, false, false)) << key;
	for (const char *key : {"b", "d", "f", "h", "j"})
		EXPECT_FALSE(get_driver_boolean_parameter(handle, key, true, true)) << key;
	// The first fallback serves an unknown word as well as an absent key; the second serves a key
	// that stands alone, as "l" does below.
	EXPECT_TRUE(get_driver_boolean_parameter(handle, "k", true, false)) << "unknown word";
	EXPECT_FALSE(get_driver_boolean_parameter(handle, "k", false, true)) << "unknown word";
	EXPECT_TRUE(get_driver_boolean_parameter(handle, "l", false, true)) << "key alone";
	EXPECT_TRUE(get_driver_boolean_parameter(handle, "absent", true, false));
}

TEST_F(driver_settings_test, a_name_is_found_in_the_directory_or_its_own_file)
{
	EXPECT_EQ(load_driver_settings(NAME), nullptr) << "no file yet";
	EXPECT_EQ(driver_settings_path(NAME), directory.file(NAME));
	std::ofstream(directory.file(NAME)) << "from directory\n";
	// Both files use the key "from" with different values, so the value tells which file was read.
	std::ofstream(directory.file("elsewhere")) << "from file\n";
	driver_settings_set_file(NAME, directory.file("elsewhere"));
	handle = load_driver_settings(NAME);
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(value("from"), "file");
	unload_driver_settings(handle);
	driver_settings_set_file(NAME, "");
	handle = load_driver_settings(NAME);
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(value("from"), "directory");
}

TEST_F(driver_settings_test, a_given_value_wins_over_the_file_and_stands_without_one)
{
	driver_settings_set_value(NAME, "server", "10.0.0.7");
	handle = load_driver_settings(NAME);
	ASSERT_NE(handle, nullptr) << "a given value makes settings without a file";
	EXPECT_EQ(value("server"), "10.0.0.7");
	EXPECT_EQ(value("max_results"), "<absent>");
	unload_driver_settings(handle);
	// The file now names another server, so the given value has something to win over, while
	// max_results still comes from the file.
	load("server 127.0.0.1\nmax_results 20\n");
	EXPECT_EQ(value("server"), "10.0.0.7");
	EXPECT_EQ(value("max_results"), "20");
	unload_driver_settings(handle);
	driver_settings_set_value(NAME, "server", "");
	handle = load_driver_settings(NAME);
	EXPECT_EQ(value("server"), "127.0.0.1") << "an empty value undoes it";
}

TEST_F(driver_settings_test, only_regular_files_up_to_64_kib_are_read)
{
	// These ten bytes are followed by '#' up to the limit, 65536 - 10 = 65526 of them: a comment
	// line that fills the file and leaves the key readable.
	const std::string line = "key value\n";
	const std::string at_limit =
		line + std::string(driver_settings_size_max - line.size(), '#');
	std::ofstream(directory.file("at_limit")) << at_limit;
	std::ofstream(directory.file("over_limit")) << at_limit << '#';
	// Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
	// test instead of failing it.
	ASSERT_EQ(mkfifo(directory.file("pipe").c_str(), 0600), 0);
	struct file_case {
		const char *name;
		std::string path;
		bool read;
	};
	const file_case cases[] = {
		{"a file of exactly 64 KiB", directory.file("at_limit"), true},
		{"a file one byte over", directory.file("over_limit"), false},
		{"a device without end", "/dev/zero", false},
		{"a pipe without a writer", directory.file("pipe"), false},
		{"a folder", directory.path(), false},
	};
	for (const file_case &row : cases) {
		driver_settings_set_file(NAME, row.path);
		// Kept out of the handle member, since each row unloads its own result and TearDown would
		// unload it again.
		void *loaded = load_driver_settings(NAME);
		EXPECT_EQ(loaded != nullptr, row.read) << row.name;
		if (loaded != nullptr) {
			EXPECT_STREQ(get_driver_parameter(loaded, "key", "", ""), "value")
				<< row.name;
			unload_driver_settings(loaded);
		}
	}
}

TEST_F(driver_settings_test, null_handles_read_as_absent)
{
	EXPECT_EQ(unload_driver_settings(nullptr), B_BAD_VALUE);
	EXPECT_STREQ(get_driver_parameter(nullptr, "key", "absent", "bare"), "absent");
	EXPECT_TRUE(get_driver_boolean_parameter(nullptr, "key", true, false));
	EXPECT_EQ(load_driver_settings(nullptr), nullptr);
}
