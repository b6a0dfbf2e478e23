// Several threads create, list, look up and remove folders in one folder at
// once, as the host's threads would; the volume stays whole and every
// identifier comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emul/vfs.h"
#include "host/status.h"
#include "helpers/core_probe.h"
#include "helpers/volume_fixture.h"

using nodes_concurrency_test = volume_test;

TEST_F(nodes_concurrency_test, mixed_operations_in_one_folder)
{
	ASSERT_EQ(vfs_mkdir(vid, root, "shared", 0755), B_OK);
	int64 shared = lookup(root, "shared");
	const int threads = 8, rounds = 150;
	std::atomic<int> bad_status{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; t++) {
		// The worker number is captured by value, because the loop goes on changing t while the
		// thread runs.
		workers.emplace_back([&, t] {
			for (int r = 0; r < rounds; r++) {
				std::string name = "n" + std::to_string(r % 10);
				int64 id = 0;
				int32 status;
				// In each round every operation falls to two of the eight workers, and workers
				// four apart run the same sequence. With ten names in use, the workers keep
				// colliding on the same entries.
				switch ((t + r) % 4) {
				case 0:
					status = vfs_mkdir(vid, shared, name.c_str(), 0755);
					bad_status += status != B_OK && status != B_FILE_EXISTS;
					break;
				case 1:
					// Unique naming is on, so a taken name gets a number instead of a refusal, and
					// success is the only good answer.
					status = probe_create(vid, shared, name.c_str(), false,
						true, &id);
					bad_status += status != B_OK;
					break;
				case 2:
					status = vfs_lookup(vid, shared, name.c_str(), &id);
					// A reference kept here would hold the node after its unlink, and the final
					// count would be too high.
					if (status == B_OK)
						vfs_put(vid, id);
					bad_status += status != B_OK && status != B_ENTRY_NOT_FOUND;
					break;
				// Nothing is ever created inside the entries, so unlink cannot meet a folder that
				// is not empty. The listing's result is dropped; it is there to run against the
				// other workers' changes.
				default:
					status = vfs_unlink(vid, shared, name.c_str());
					bad_status += status != B_OK && status != B_ENTRY_NOT_FOUND;
					list_names(shared);
					break;
				}
			}
		});
	}
	for (std::thread &w : workers)
		w.join();
	EXPECT_EQ(bad_status, 0);

	std::vector<std::string> names = list_names(shared);
	std::set<std::string> unique(names.begin(), names.end());
	EXPECT_EQ(unique.size(), names.size()) << "no two entries share a name";
	// The list includes ".." and ".", which are not nodes of their own, hence the 2 taken off. The
	// 5 stands for the four nodes of a fresh volume and the shared folder.
	EXPECT_EQ(probe_node_count(vid), 5 + (int32)names.size() - 2);
	for (size_t i = 2; i < names.size(); i++)
		ASSERT_EQ(vfs_unlink(vid, shared, names[i].c_str()), B_OK) << names[i];
	ASSERT_EQ(vfs_rmdir(vid, root, "shared"), B_OK);
	EXPECT_EQ(probe_node_count(vid), 4) << "every identifier is back";
}
