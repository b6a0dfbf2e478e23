// The emulated module loader and socket module as the add-on sees them: the
// module found by name and counted while held, the host's 32-byte address
// record, port 80 mapped to a test server, the host's statuses in the thread's
// errno, the time limit on connect, receive and send, the deadline on a whole
// exchange, and the abort that ends every wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "emul/modules.h"
#include "emul/socket_module.h"
#include "host/kernel.h"
#include "test_support/loopback_server.h"

using std::chrono::milliseconds;

namespace {

const uint8 HOST_RECORD_LENGTH = 32;

// The host's record, built byte by byte as the add-on lays it out.
struct host_record {
	uint8 bytes[HOST_RECORD_LENGTH] = {};
};

host_record loopback_record(uint16 port, uint8 family = 1)
{
	host_record r;
	r.bytes[0] = HOST_RECORD_LENGTH;
	r.bytes[1] = family;
	r.bytes[2] = (uint8)(port >> 8);
	r.bytes[3] = (uint8)port;
	r.bytes[4] = 127;
	r.bytes[7] = 1;
	return r;
}

struct busy_reading {
	int32 last = 0;  // the read that ended the reading
	size_t received = 0;  // bytes read before it
	bool deadline_reached = false;
};

}  // namespace

class socket_module_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_limit = socket_timeout_ms();
		ASSERT_EQ(get_module(BONE_SOCKET_MODULE_NAME, &info), B_OK);
		module = reinterpret_cast<bone_socket_module_info *>(info);
	}

	void TearDown() override
	{
		for (int32 fd : sockets)
			kclose(fd);
		socket_map_port_80(0);
		socket_set_timeout_ms(saved_limit);
		EXPECT_EQ(put_module(BONE_SOCKET_MODULE_NAME), B_OK);
	}

	int32 new_socket()
	{
		int32 fd = module->socket(1, 1, 0);
		EXPECT_GE(fd, 0);
		sockets.push_back(fd);
		return fd;
	}

	int32 connect_to(int32 fd, uint16 port)
	{
		host_record r = loopback_record(port);
		return module->connect(fd, r.bytes, r.bytes[0]);
	}

	// Reads an exchange with a 300 ms deadline from the server in parts of 1 KiB,
	// pausing busy after each, as a reader slower than its server does.
	busy_reading read_busily(const loopback_script &script, milliseconds busy)
	{
		loopback_server server({script});
		socket_set_exchange_limit_ms(300);
		socket_exchange_capture_start();
		busy_reading reading;
		int32 fd = new_socket();
		if (connect_to(fd, server.port()) == 0 && kwrite(fd, "\n\n", 2) == 2) {
			char buffer[1024];
			while ((reading.last = kread(fd, buffer, sizeof(buffer))) > 0) {
				reading.received += (size_t)reading.last;
				std::this_thread::sleep_for(busy);
			}
		}
		reading.deadline_reached = socket_exchange_capture_take().deadline_reached;
		socket_set_exchange_limit_ms(0);
		return reading;
	}

	module_info *info = nullptr;
	bone_socket_module_info *module = nullptr;
	std::vector<int32> sockets;
	int64_t saved_limit = 0;
};

TEST_F(socket_module_test, module_is_found_by_name_and_counted_while_held)
{
	EXPECT_STREQ(info->name, "network/bone_socket");
	EXPECT_EQ(modules_held(), 1);
	module_info *other = info;
	EXPECT_EQ(get_module("network/unknown", &other), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(other, info) << "a refused get leaves the out-pointer alone";
	EXPECT_EQ(put_module("network/unknown"), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(modules_held(), 1);
}

TEST(socket_module_loader, module_given_back_more_often_than_taken_is_refused)
{
	ASSERT_EQ(modules_held(), 0);
	EXPECT_EQ(put_module(BONE_SOCKET_MODULE_NAME), B_BAD_VALUE);
	EXPECT_EQ(modules_held(), 0);
}

TEST_F(socket_module_test, only_ipv4_stream_sockets_are_made)
{
	*_errnop() = 0;
	EXPECT_EQ(module->socket(2, 1, 0), -1);
	EXPECT_EQ(*_errnop(), B_BAD_VALUE);
	EXPECT_EQ(module->socket(1, 2, 0), -1);
}

TEST_F(socket_module_test, record_reaches_its_port_and_descriptors_carry_the_bytes)
{
	loopback_server server({loopback_script::whole("answer")});
	int32 fd = new_socket();
	ASSERT_EQ(connect_to(fd, server.port()), 0);
	EXPECT_EQ(kwrite(fd, "question\n\n", 10), 10);
	char answer[16] = {};
	EXPECT_EQ(kread(fd, answer, sizeof(answer)), 6);
	EXPECT_STREQ(answer, "answer");
	EXPECT_EQ(server.wait_for_requests(1), std::vector<std::string>{"question\n\n"});
}

TEST_F(socket_module_test, port_80_goes_to_the_mapped_port_and_no_other_port_does)
{
	loopback_server server({loopback_script::whole("mapped")});
	socket_map_port_80(server.port());
	int32 fd = new_socket();
	ASSERT_EQ(connect_to(fd, 80), 0);
	char answer[16] = {};
	EXPECT_EQ(kread(fd, answer, sizeof(answer)), 6);
	uint16 refusing = 0;
	int placeholder = loopback_bound_socket(&refusing);
	EXPECT_EQ(connect_to(new_socket(), refusing), -1);
	close(placeholder);
}

TEST_F(socket_module_test, failures_put_the_hosts_status_in_errno)
{
	uint16 refusing = 0;
	int placeholder = loopback_bound_socket(&refusing);
	EXPECT_EQ(connect_to(new_socket(), refusing), -1);
	EXPECT_EQ(*_errnop(), B_HOST_ECONNREFUSED);
	close(placeholder);

	host_record wrong_family = loopback_record(refusing, 2);
	EXPECT_EQ(module->connect(new_socket(), wrong_family.bytes, HOST_RECORD_LENGTH), -1);
	EXPECT_EQ(*_errnop(), B_BAD_VALUE);
	host_record r = loopback_record(refusing);
	EXPECT_EQ(module->connect(new_socket(), r.bytes, 16), -1) << "record cut short";
	EXPECT_EQ(*_errnop(), B_BAD_VALUE);
	EXPECT_EQ(module->connect(new_socket(), nullptr, HOST_RECORD_LENGTH), -1);
}

TEST_F(socket_module_test, receive_from_a_silent_server_stops_at_the_limit)
{
	socket_set_timeout_ms(200);
	loopback_server server({loopback_script::silent()});
	int32 fd = new_socket();
	socket_set_timeout_ms(30000);  // the socket keeps the limit it was made with
	ASSERT_EQ(connect_to(fd, server.port()), 0);
	EXPECT_EQ(kwrite(fd, "\n\n", 2), 2);
	char byte;
	EXPECT_EQ(kread(fd, &byte, 1), B_HOST_ETIMEDOUT);
	EXPECT_EQ(*_errnop(), B_HOST_ETIMEDOUT);
}

// A listener whose queue is full drops further connection requests, so the
// connect can only end at its limit.
TEST_F(socket_module_test, connect_that_gets_no_answer_stops_at_the_limit)
{
	uint16 port = 0;
	int listener = loopback_bound_socket(&port);
	ASSERT_EQ(listen(listener, 0), 0);
	socket_set_timeout_ms(200);
	int32 result = 0;
	for (int attempt = 0; attempt < 8 && result == 0; attempt++)
		result = connect_to(new_socket(), port);
	EXPECT_EQ(result, -1) << "the queue never filled";
	EXPECT_EQ(*_errnop(), B_HOST_ETIMEDOUT);
	close(listener);
}

TEST_F(socket_module_test, writing_to_a_reset_peer_fails_without_ending_the_host)
{
	loopback_server server({loopback_script{{}, loopback_ending::reset}});
	int32 fd = new_socket();
	ASSERT_EQ(connect_to(fd, server.port()), 0);
	EXPECT_EQ(kwrite(fd, "\n\n", 2), 2);
	char byte;
	EXPECT_EQ(kread(fd, &byte, 1), B_HOST_ECONNRESET);
	int32 written = kwrite(fd, "more", 4);
	EXPECT_TRUE(written == B_HOST_EPIPE || written == B_HOST_ECONNRESET) << "got " << written;
}

// A body trickled slower than it can ever end: each receive is well inside the
// step limit, and only the deadline of the whole exchange stops it.
TEST_F(socket_module_test, a_trickled_answer_stops_at_the_exchange_deadline)
{
	loopback_script trickle{{}, loopback_ending::close};
	for (int i = 0; i < 100; i++)
		trickle.chunks.push_back({"x", milliseconds(50)});
	loopback_server server({trickle});
	socket_set_exchange_limit_ms(300);
	socket_exchange_capture_start();
	int32 fd = new_socket();
	ASSERT_EQ(connect_to(fd, server.port()), 0);
	EXPECT_EQ(kwrite(fd, "\n\n", 2), 2);
	char byte;
	int32 got = 0, received = 0;
	while ((got = kread(fd, &byte, 1)) == 1)
		received++;
	socket_exchange exchange = socket_exchange_capture_take();
	socket_set_exchange_limit_ms(0);
	EXPECT_EQ(got, B_HOST_ETIMEDOUT);
	EXPECT_LT(received, 100) << "the whole body came";
	EXPECT_TRUE(exchange.connected);
	EXPECT_TRUE(exchange.deadline_reached);
	EXPECT_EQ(exchange.limit_ms, 300);
	EXPECT_EQ(exchange.address + ":" + std::to_string(exchange.port),
		"127.0.0.1:" + std::to_string(server.port()));
}

// A server that sends without pause past the deadline and then goes silent,
// read by a busy reader that always finds bytes waiting: the first wait after
// the deadline fails at once, not at the 30 s step limit nor when the server
// speaks again.
TEST_F(socket_module_test, silence_after_sending_past_the_deadline_fails_at_once)
{
	const size_t BURST = 64 * 1024;
	busy_reading reading =
		read_busily(loopback_script{{{std::string(BURST, 'x'), milliseconds(0)},
						    {"late", milliseconds(1500)}},
				    loopback_ending::close},
			milliseconds(10));  // after each read: the burst lasts past the deadline
	EXPECT_EQ(reading.last, B_HOST_ETIMEDOUT);
	EXPECT_TRUE(reading.deadline_reached);
	EXPECT_LE(reading.received, BURST)
		<< "read on after the deadline until the server spoke again";
}

// A reader slower than its server always finds bytes waiting, a page bigger
// than the deadline lets it read: the first read past the deadline fails.
TEST_F(socket_module_test, a_reader_that_always_finds_bytes_stops_at_the_deadline)
{
	const size_t BURST = 512 * 1024;
	busy_reading reading =
		read_busily(loopback_script{{{std::string(BURST, 'x'), milliseconds(0)}},
				    loopback_ending::silence},
			milliseconds(5));  // after each read: the whole burst takes 2.5 s
	EXPECT_EQ(reading.last, B_HOST_ETIMEDOUT);
	EXPECT_TRUE(reading.deadline_reached);
	EXPECT_LT(reading.received, BURST / 2)
		<< "read on past the deadline while bytes kept waiting";
}

TEST_F(socket_module_test, aborting_ends_every_wait_and_refuses_sockets_until_resumed)
{
	loopback_server server({loopback_script::silent()});
	int32 fd = new_socket();
	ASSERT_EQ(connect_to(fd, server.port()), 0);
	EXPECT_EQ(kwrite(fd, "\n\n", 2), 2);
	int32 waited = 0;
	std::thread reader([fd, &waited] {
		char byte;
		waited = kread(fd, &byte, 1);
	});
	ASSERT_EQ(server.wait_for_requests(1).size(), 1u);
	socket_abort_all();
	reader.join();
	EXPECT_EQ(waited, B_ERROR) << "the silent server's 30 s limit was not waited for";
	EXPECT_EQ(module->socket(1, 1, 0), -1);
	socket_resume();
	EXPECT_GE(new_socket(), 0);
}

// Bytes already waiting are no way around the abort: a read that would need no
// wait ends as one that waits, and the bytes stay for a read after the resume.
TEST_F(socket_module_test, aborting_ends_reads_of_bytes_already_waiting)
{
	loopback_server server({loopback_script::whole("answer")});
	int32 fd = new_socket();
	ASSERT_EQ(connect_to(fd, server.port()), 0);
	EXPECT_EQ(kwrite(fd, "\n\n", 2), 2);
	char byte = 0;
	ASSERT_EQ(kread(fd, &byte, 1), 1);
	EXPECT_EQ(byte, 'a');
	socket_abort_all();
	socket_exchange_capture_start();
	EXPECT_EQ(kread(fd, &byte, 1), B_ERROR);
	EXPECT_TRUE(socket_exchange_capture_take().aborted);
	socket_resume();
	char rest[16] = {};
	EXPECT_EQ(kread(fd, rest, sizeof(rest)), 5);
	EXPECT_STREQ(rest, "nswer");
}
