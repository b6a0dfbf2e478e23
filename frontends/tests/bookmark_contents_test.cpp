// Which nodes of the volume show bookmark contents, read through the host in
// this process: only files of the bookmark type, and only once the volume has
// given them their URL.
#include <gtest/gtest.h>

#include "frontends/fuse/bookmark_contents.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/volume_fixture.h"

namespace {

using bookmark_contents_test = volume_test;

TEST_F(bookmark_contents_test, only_bookmarks_with_their_url_show_contents)
{
	int64 unfilled = 0;
	ASSERT_EQ(probe_create(vid, root, "made", false, true, &unfilled), B_OK);
	ASSERT_EQ(vfs_mkdir(vid, root, "folder", 0755), B_OK);
	struct node_case {
		const char *name;
		int64 id;
		bookmark_format format;
		bookmark_state state;
	};
	const node_case cases[] = {
		{"README", lookup(root, "README"), bookmark_format::html,
			bookmark_state::not_a_bookmark},
		{"the person card", lookup(root, "Author"), bookmark_format::html,
			bookmark_state::not_a_bookmark},
		{"a folder", lookup(root, "folder"), bookmark_format::html,
			bookmark_state::not_a_bookmark},
		{"a bookmark not yet filled", unfilled, bookmark_format::html,
			bookmark_state::filling},
		{"a bookmark not yet filled, as a link entry", unfilled, bookmark_format::desktop,
			bookmark_state::filling},
		{"any bookmark when the mount shows none", unfilled, bookmark_format::none,
			bookmark_state::not_a_bookmark},
	};
	for (const node_case &row : cases) {
		std::string contents = "untouched";
		EXPECT_EQ(volume_bookmark_contents(vid, row.id, row.format, &contents), row.state)
			<< row.name;
		EXPECT_EQ(contents, "untouched") << row.name;
	}
}

}  // namespace
