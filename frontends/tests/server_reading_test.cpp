// The mount refuses a server line the volume would read as another address and
// names the address it would become (settings_warnings.h); that reading must be
// the volume's own. Each text goes to the volume as its server, a search asks
// the host to connect, and the address it asked is the volume's reading. Only
// texts the volume reads inside 127/8 or 0/8 are tried, so no connection
// leaves the machine: their port refuses every connection.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <unistd.h>

#include "emul/modules.h"
#include "emul/search_outcome.h"
#include "frontends/volume/settings_warnings.h"
#include "fs/fs_entry.h"
#include "helpers/query_fixture.h"
#include "host/status.h"

namespace {

class server_reading_test : public query_test {
protected:
	// The address the volume asks for with this server line.
	std::string volume_reads(const std::string &text)
	{
		EXPECT_EQ(vfs_unmount(vid), B_OK);
		mounted = false;
		std::ofstream(files->file("settings/sorvexfs")) << "server " << text << "\n";
		EXPECT_EQ(vfs_mount(&fs_entry, &vid), B_OK);
		mounted = true;
		root = vfs_root_id(vid);
		search_outcome_start(vid);
		int32 status = run_query(predicate_for("anything"));
		return search_outcome_take(status).exchange.address;
	}
};

// The front end's reading: the text itself when it is a plain address.
std::string front_end_reads(const std::string &text)
{
	std::string misread = server_misread_as(text);
	return misread.empty() ? text : misread;
}

// A server text of numbers and separators whose first byte reads as 127 or 0.
std::string random_server_text(std::mt19937 &random)
{
	const std::string separators = ".x-:/,";
	std::uniform_int_distribution<int> parts(1, 6), small(0, 400), wide(0, 1 << 30),
		pick(0, 99), separator(0, (int)separators.size() - 1);
	int count = parts(random);
	std::string text = std::to_string(127 + 256 * (pick(random) % 3));
	for (int part = 1; part < count; part++) {
		text += pick(random) < 80 ? '.' : separators[(size_t)separator(random)];
		text += std::to_string(pick(random) < 70 ? small(random) : wide(random));
	}
	if (pick(random) < 10)
		text += "x";
	return text;
}

TEST_F(server_reading_test, the_front_end_reads_a_server_line_as_the_volume_does)
{
	uint16_t port = 0;
	int refusing = loopback_bound_socket(&port);
	ASSERT_GE(refusing, 0);
	socket_map_port_80(port);
	std::vector<std::string> texts = {"127.0.0.1", "127.0.0.300", "127.1.2.3.4", "127.0.0.1x",
		"127.0.1", "383.0.0.1", "127..1", "127.0.0.-1", "127.0.0.1.", "127.000000000000001",
		"127.0.0.00000000000000007", "127.1.2.3456789012345"};
	std::mt19937 random(31);
	for (int n = 0; n < 200; n++)
		texts.push_back(random_server_text(random));
	for (const std::string &text : texts)
		EXPECT_EQ(front_end_reads(text), volume_reads(text)) << "server " << text;
	close(refusing);
}

}  // namespace
