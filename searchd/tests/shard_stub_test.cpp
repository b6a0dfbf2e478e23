// Reading stub files: Xapian's lines, replicas, and a clear refusal of a
// line that cannot be used.
#include <gtest/gtest.h>
#include <optional>

#include "searchd_fixture.h"
#include "shard_stub.h"

namespace {

struct stub_case {
	std::string text;
	// Each shard's replicas by name, ";" between shards; none: refused.
	std::optional<std::string> shards;
};

// Writes the form that stub_case expects: two shards, the first with two replicas, come out as
// "a:1,a2:1;b:2".
std::string names_of(const std::vector<searchd::shard> &shards)
{
	std::string names;
	for (const searchd::shard &part : shards) {
		names += names.empty() ? "" : ";";
		for (size_t i = 0; i < part.replicas.size(); ++i)
			names += (i ? "," : "") + part.replicas[i].name();
	}
	return names;
}

TEST(ShardStub, ReadsShardsAndReplicasOrRefusesTheLine)
{
	searchd_test::scratch_dir dir;
	// A replica line joins the shard opened before it, so one that comes first is refused. Ports 0
	// and 65536 lie just outside the range of 1 to 65535, and a file of comments alone names no
	// shard.
	const stub_case cases[] = {
		{"remote a.example:33333\nremote b.example:1\n", "a.example:33333;b.example:1"},
		{"# two copies\nremote a:1\nreplica a2:1\n\nremote b:2\nreplica :ssh b2 "
		 "xapian-progsrv /srv/b\n",
			"a:1,a2:1;b:2,:ssh b2 xapian-progsrv /srv/b"},
		{"remote :xapian-progsrv /srv/x\n", ":xapian-progsrv /srv/x"},
		{"auto /srv/local\n", "/srv/local"},
		{"auto part-0\n", dir.path("part-0")},  // beside the stub
		{"replica a:1\n", std::nullopt},
		{"remote a\n", std::nullopt},
		{"remote a:0\n", std::nullopt},
		{"remote a:65536\n", std::nullopt},
		{"remote :\n", std::nullopt},
		{"inmemory\n", std::nullopt},
		{"auto\n", std::nullopt},
		{"# nothing\n", std::nullopt},
	};
	for (const stub_case &c : cases) {
		// Each case overwrites the same stub, so its folder stays the one against which the
		// relative "part-0" is resolved.
		searchd_test::write_file(dir.path("shards.stub"), c.text);
		if (!c.shards) {
			EXPECT_THROW(searchd::read_shard_stub(dir.path("shards.stub")),
				Xapian::DatabaseOpeningError)
				<< c.text;
			continue;
		}
		EXPECT_EQ(names_of(searchd::read_shard_stub(dir.path("shards.stub"))), *c.shards)
			<< c.text;
	}
}

TEST(ShardStub, NamesTheFileAndLineOfARefusal)
{
	searchd_test::scratch_dir dir;
	// The first line is good and the second is not: one bad line refuses the whole file, and the
	// ":2:" expected below shows that lines count from 1.
	searchd_test::write_file(dir.path("shards.stub"), "remote a:1\nremote nowhere\n");
	try {
		searchd::read_shard_stub(dir.path("shards.stub"));
		// Reached when nothing was thrown; without it a reader that took the bad line would pass
		// the test.
		ADD_FAILURE() << "a bad line was taken";
	} catch (const Xapian::DatabaseOpeningError &error) {
		EXPECT_NE(error.get_msg().find(
				  dir.path("shards.stub") + ":2: cannot use \"remote nowhere\""),
			std::string::npos)
			<< error.get_msg();
	}
}

}  // namespace
