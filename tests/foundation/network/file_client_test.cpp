#include "foundation/network/file_client.h"

#include "foundation/collection/hash_function.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/file_client_implementation.h"

#include "stand_in_file_server.h"
#include "support/memory_globals_fixture.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

using namespace gorvane;
using namespace gorvane_test;
using namespace test_support;

namespace {

struct ServedFile
{
	// Relative to the served folder; the same text is the name the client asks the server for.
	std::string path;
	std::vector<char> bytes;
};

// Sizes around the 32 KiB reads and the 64 KiB copies, and a nested folder.
std::vector<ServedFile> served_files()
{
	std::vector<ServedFile> files;
	const struct
	{
		const char *path;
		size_t size;
	} table[] = {
		{"empty.txt", 0},
		{"one.bin", 1},
		{"below_read.bin", 32767},
		{"one_read.bin", 32768},
		{"above_read.bin", 32769},
		{"copy_piece.bin", 65537},
		{"sub/dir/big.bin", 300001},
	};
	// Every file takes its own seed, from 1 for `empty.txt` to 7 for `sub/dir/big.bin`. The big
	// file stays last because tests fetch it with `files.back()`.
	uint32_t seed = 1;
	for (const auto &t : table)
		files.push_back({t.path, random_bytes(t.size, seed++)});
	return files;
}

// Holds the served folder, a work folder for the log, cache and installs, and the server. No
// server or client exists until the test asks for one, so a test can add files or fill the cache
// beforehand.
class FileClientTest : public MemoryGlobalsTest
{
protected:
	void SetUp() override
	{
		MemoryGlobalsTest::SetUp();
		std::filesystem::create_directories(served.path() + "/sub/dir");
		for (const ServedFile &f : files)
			write_file(served / f.path, f.bytes);
	}
	// The client was given the default allocator, so it must go before the base class takes the
	// memory globals down. This also runs after tests that shut the client down themselves or
	// never had one.
	void TearDown() override
	{
		FileClient::shutdown();
		MemoryGlobalsTest::TearDown();
	}

	void start(const std::vector<std::string> &faults = {})
	{
		// May be called again within a test: the new server is built before `reset` destroys the
		// old one, so the port can change and `config()` has to be called afresh.
		server.reset(new StandInFileServer(served.path(), work / "requests.log", faults));
		ASSERT_NE(server->port(), 0);
	}

	// Needs a running server, since it reads the port from it. The result is a plain value that
	// tests alter before passing it to `init`.
	FileClientConfig config()
	{
		FileClientConfig c;
		c.hosts[0] = "127.0.0.1";
		c.num_hosts = 1;
		c.port = server->port();
		c.hello_text = "hello-text";
		c.hello_extra = "hello-extra";
		return c;
	}

	// Connects a client whose cache is `cache`.
	bool connect_with_cache(bool clear_cache = false)
	{
		FileClientConfig c = config();
		// The config holds a bare pointer, which stays good because `cache` is a constant member
		// of the fixture.
		c.cache_directory = cache.c_str();
		c.clear_cache = clear_cache;
		return FileClient::init(c, a());
	}

	Allocator &a() { return memory_globals::default_allocator(); }

	// Takes whatever `ensure(1)` made available, so the result does not depend on the size of the
	// pieces. An empty file has position 0 and size 0, so the loop never asks for a byte that is
	// not there.
	static std::vector<char> read_all(InputBuffer &in)
	{
		std::vector<char> out;
		while (in.position() < in.size()) {
			in.ensure(1);
			out.insert(out.end(), in.cursor(), in.cursor() + in.available());
			in.consume(in.available());
		}
		return out;
	}

	// The stream is released on return, which the count of closed files in the first test relies
	// on.
	std::vector<char> read_through(FileSystem &fs, const std::string &path)
	{
		SharedPtr<InputBuffer> in = fs.open_input(path.c_str(), a(), false).value();
		return read_all(*in);
	}

	// `rfind(prefix, 0)` can match at the start of the line only. Pass the space after the type,
	// as in "5 ", so that the number is matched as a whole.
	size_t count_requests(const std::string &prefix)
	{
		std::vector<std::string> r = server->requests();
		return size_t(
			std::count_if(r.begin(), r.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
	}

	std::vector<ServedFile> files = served_files();
	ScratchFolder served;
	ScratchFolder work;
	// Built from `work`, so it must be declared after it. This is just a name: tests that want
	// something in the cache beforehand create the folder themselves.
	const std::string cache = work / "cache";
	// Declared last so that it is destroyed first, while the folders it serves from and logs to
	// still exist.
	std::unique_ptr<StandInFileServer> server;
};

std::string cache_name(uint64_t hash)
{
	// Sixteen digits and the closing zero. The padding matters: a hash of 31 gives
	// 000000000000001f, not 1f.
	char name[17];
	snprintf(name, sizeof(name), "%016llx", (unsigned long long)hash);
	return name;
}

} // namespace

TEST_F(FileClientTest, a_file_system_in_client_mode_reads_every_served_file_byte_for_byte)
{
	start();
	ASSERT_TRUE(FileClient::init(config(), a()));
	ASSERT_TRUE(FileClient::is_active());
	FileSystem remote("");
	FileSystem local(served.path().c_str(), FileSystem::LOCAL_DISK);
	// The empty path together with an active client selects the remote mode; `local` names its
	// mode outright and must not be redirected.
	ASSERT_TRUE(remote.uses_file_client());
	for (const ServedFile &f : files) {
		EXPECT_TRUE(remote.exists(f.path.c_str())) << f.path;
		EXPECT_EQ(remote.size(f.path.c_str()).value(), f.bytes.size()) << f.path;
		EXPECT_TRUE(read_through(remote, f.path) == f.bytes) << f.path;
	}
	EXPECT_FALSE(remote.exists("missing.txt"));
	EXPECT_TRUE(local.exists("one.bin")) << "the local-disk mode stays on the disk";
	const std::string expected_name = "127.0.0.1:" + std::to_string(server->port()) + ":a/b";
	EXPECT_STREQ(remote.resolved_path("a/b", a()).c_str(), expected_name.c_str());

	std::vector<std::string> requests = server->requests();
	ASSERT_FALSE(requests.empty());
	EXPECT_EQ(requests[0], "0 hello-text hello-extra");
	for (const std::string &r : requests) {
		// The pattern picks out read requests, logged as type 7 with handle, offset and size;
		// other lines do not yield three numbers. A file of 32769 bytes therefore has to arrive in
		// at least two reads.
		unsigned handle, offset, size;
		if (sscanf(r.c_str(), "7 %u %u %u", &handle, &offset, &size) == 3) {
			EXPECT_LE(size, 32768u) << r;
		}
	}
	// Type 5 opens a file and type 6 closes it. The streams are already gone here, so the counts
	// must agree.
	EXPECT_EQ(count_requests("5 "), count_requests("6 ")) << "every remote file opened is closed";

	FileClient::shutdown();
	EXPECT_FALSE(FileClient::is_active());
	EXPECT_EQ(FileClient::instance(), nullptr);
}

TEST_F(FileClientTest, set_position_inside_and_outside_the_buffered_bytes_reads_the_right_bytes)
{
	start();
	ASSERT_TRUE(FileClient::init(config(), a()));
	FileSystem remote("");
	const ServedFile &big = files.back();
	SharedPtr<InputBuffer> in = remote.open_input(big.path.c_str(), a(), false).value();
	// A fixed seed gives the same 60 jumps on each run, so a failure can be repeated.
	std::mt19937 random(3);
	for (int i = 0; i < 60; ++i) {
		const uint64_t to = random() % big.bytes.size();
		in->set_position(to);
		// Between 1 and 40000 bytes, more than one 32768-byte read can hold, cut at the end of the
		// file: from position 300000 of 300001 just 1 byte is left.
		const uint32_t n = uint32_t(std::min<uint64_t>(1 + random() % 40000, big.bytes.size() - to));
		std::vector<char> got;
		while (got.size() < n) {
			in->ensure(1);
			// Stops exactly at `n` instead of draining the buffer, so that unread bytes can remain
			// and a later jump may land among them.
			const uint32_t k = std::min<uint32_t>(in->available(), uint32_t(n - got.size()));
			got.insert(got.end(), in->cursor(), in->cursor() + k);
			in->consume(k);
			in->poll();
		}
		ASSERT_TRUE(std::equal(got.begin(), got.end(), big.bytes.begin() + long(to)))
			<< "at " << to << " for " << n;
	}
}

// Drops one required setting per round. The server is up and reachable, so the empty log at the
// end shows that `init` gave up before connecting.
TEST_F(FileClientTest, init_without_hosts_or_either_hello_text_makes_no_client)
{
	start();
	for (int i = 0; i < 3; ++i) {
		FileClientConfig c = config();
		if (i == 0)
			c.num_hosts = 0;
		if (i == 1)
			c.hello_text = nullptr;
		if (i == 2)
			c.hello_extra = nullptr;
		EXPECT_FALSE(FileClient::init(c, a())) << i;
		EXPECT_FALSE(FileClient::is_active()) << i;
	}
	EXPECT_TRUE(server->requests().empty()) << "no connection was made";
}

// The number in a fault is the request type it strikes: 0 is the hello, 5 an open, 7 a read.
// Messages are regular expressions matched against the child's error output, hence the escaped
// parentheses. In the first short case the hello is request 1, the exists query 2 and the open 3;
// an open reply has an 8-byte header and two 4-byte fields, so 15 bytes is one too few.
TEST_F(FileClientTest, faults_of_the_server_end_the_process_with_their_message_and_never_hang)
{
	const struct
	{
		const char *fault;
		const char *message;
	} cases[] = {
		{"refuse-hello", "File Server: access refused"},
		{"wrong-id", "Assertion failed `lock.vars._reply_ids == msg->id`"},
		{"drop=0", "connection dropped.."},
		{"drop=5", "connection dropped.."},
		{"drop=7", "connection dropped.."},
		{"short=5", "Short reply from the file server \\(type 0x205, id 3, 15 bytes\\)"},
		{"short=7", "Short reply from the file server \\(type 0x207"},
	};
	for (const auto &c : cases) {
		start({c.fault});
		// A child that gets through all its calls leaves with code 0, which fails the expected
		// code 1; a fault that goes unnoticed is thus caught too.
		EXPECT_EXIT(
			{
				FileClient::init(config(), a());
				FileSystem remote("");
				remote.exists("one.bin");
				read_through(remote, "above_read.bin");
				_exit(0);
			},
			::testing::ExitedWithCode(1), c.message)
			<< c.fault;
	}
}

TEST_F(FileClientTest, a_server_that_stalls_or_breaks_its_replies_ends_the_client_naming_what_went_wrong)
{
	// Stalls get a short time-out, which is what the client then waits; broken replies a long one,
	// so that they end by their own check.
	const struct
	{
		const char *fault;
		float timeout;
		// True where the server falls silent and the time-out itself must end the client. The
		// others must end by their own check, well before their 10 seconds, and are judged by
		// message alone.
		bool waits_out_the_timeout;
		const char *message;
	} cases[] = {
		{"silent-upgrade", 1.5f, true, "File server: no answer to the WebSocket upgrade within 1.5 seconds"},
		{"blank-upgrade", 10.0f, false, "File server refused the WebSocket upgrade: ``"},
		{"stall=0", 1.5f, true, "File server: no reply to the hello within 1.5 seconds"},
		{"stall=2", 1.5f, true,
			"File server: no reply to the exists request for `one.bin` within 1.5 seconds"},
		{"stall=7", 1.5f, true, "File server: no reply to a read request within 1.5 seconds"},
		{"huge-frame", 10.0f, false,
			"File server sent a frame announcing more than 1048576 bytes, the most a reply may hold"},
		{"fragment-flood", 10.0f, false, "File server sent a reply of more than 1048576 bytes in fragments"},
		{"nested-message", 10.0f, false, "a new message began inside a fragmented one"},
	};
	for (const auto &c : cases) {
		start({c.fault});
		// Taken before the child starts, so the measured time covers its whole life, connection
		// included.
		const auto began = std::chrono::steady_clock::now();
		EXPECT_EXIT(
			{
				// A client that hangs is ended by the alarm, which fails the expectation of exit code 1.
				alarm(120);
				FileClientConfig quick = config();
				quick.timeout_seconds = c.timeout;
				FileClient::init(quick, a());
				FileSystem remote("");
				remote.exists("one.bin");
				read_through(remote, "above_read.bin");
				_exit(0);
			},
			::testing::ExitedWithCode(1), c.message)
			<< c.fault;
		if (!c.waits_out_the_timeout)
			continue;
		// The whole client, so at least its wait. The rest is its connection (a try still under way
		// is looked at again a second later) and a few exchanges, which a loaded machine slows by
		// tenths of a second; a wait ten times too long or too short fails.
		const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
		// With a time-out of 1.5 seconds the child must take at least 1.5 and less than 4.5
		// seconds.
		EXPECT_GE(took, c.timeout) << c.fault;
		EXPECT_LT(took, c.timeout + 1.0 + 2.0) << c.fault;
	}
}

TEST_F(FileClientTest, every_reply_type_is_checked_against_its_length)
{
	const struct
	{
		// The request type whose reply is cut short. The expected text allows 0x1 or 0x2 as the
		// leading part, so type 5 matches 0x105 or 0x205.
		int type;
		// Must send a request of that type and wait for its reply. For type 7 the stream is read
		// to its end, so that data really has to arrive.
		void (*use)(FileSystem &, Allocator &);
	} cases[] = {
		{2, [](FileSystem &fs, Allocator &) { fs.exists("one.bin"); }},
		{4, [](FileSystem &fs, Allocator &) { fs.size("one.bin"); }},
		{5, [](FileSystem &fs, Allocator &a) { fs.open_input("one.bin", a, false); }},
		{7, [](FileSystem &fs, Allocator &a) { read_all(*fs.open_input("one_read.bin", a, false).value()); }},
	};
	for (const auto &c : cases) {
		start({"short=" + std::to_string(c.type)});
		EXPECT_EXIT(
			{
				FileClient::init(config(), a());
				FileSystem remote("");
				c.use(remote, a());
				_exit(0);
			},
			::testing::ExitedWithCode(1),
			"Short reply from the file server \\(type 0x[12]0" + std::to_string(c.type))
			<< c.type;
	}
}

TEST_F(FileClientTest, text_ping_and_pong_frames_are_ignored_and_a_dribbling_server_is_read_whole)
{
	for (const char *fault : {"noise", "dribble"}) {
		start({fault});
		ASSERT_TRUE(FileClient::init(config(), a())) << fault;
		FileSystem remote("");
		for (const ServedFile &f : files) {
			// Leaves out the files of 65537 and 300001 bytes; those around the 32768-byte read
			// size remain.
			if (f.bytes.size() < 40000) {
				EXPECT_TRUE(read_through(remote, f.path) == f.bytes) << fault << " " << f.path;
			}
		}
		// The next round replaces the server, so this round's client has to go first.
		FileClient::shutdown();
	}
}

// `open_input` must end the process and name the file. If it returned at all, even with an empty
// result, the child would reach `_exit(0)` and the test would fail.
TEST_F(FileClientTest, a_file_the_server_does_not_have_is_not_opened_as_a_huge_stream)
{
	start();
	EXPECT_EXIT(
		{
			FileClient::init(config(), a());
			FileSystem remote("");
			remote.open_input("missing.bin", a(), false);
			_exit(0);
		},
		::testing::ExitedWithCode(1), "File does not exist `missing.bin`");
}

TEST_F(FileClientTest, reads_beyond_32_bit_offsets_and_past_the_end_are_fatal)
{
	const struct
	{
		void (*read)(Allocator &);
		const char *message;
	} cases[] = {
		{[](Allocator &) {
			 // `open_remote` and `async_read` belong to the implementation, not to the
			 // `FileClient` interface, so the instance is cast down.
			 FileClientImplementation *client =
				 static_cast<FileClientImplementation *>(FileClient::instance());
			 // 4294967296 is the first offset that does not fit in 32 bits. The message shows that
			 // the request is stopped for its offset, not for the one-byte size of the file.
			 client->async_read(client->open_remote("one.bin"), uint64_t(1) << 32, 1);
		 },
			"File server reads end at 4 GiB: 4294967296 \\+ 1"},
		{[](Allocator &a) {
			 // The temporary `FileSystem` is gone after this statement, so the stream must work
			 // without it.
			 SharedPtr<InputBuffer> in = FileSystem("").open_input("below_read.bin", a, false).value();
			 in->ensure(32767);
			 // Leaves 767 of the 32767 bytes, so asking for 768 is one byte more than the file
			 // has.
			 in->consume(32000);
			 in->ensure(768);
		 },
			"available\\(\\) >= ensure"},
		{[](Allocator &a) {
			 SharedPtr<InputBuffer> in = FileSystem("").open_input("one.bin", a, false).value();
			 // One past the end of a one-byte file; position 1 would be the end itself.
			 in->set_position(2);
			 in->ensure(1);
		 },
			"Reading past end of file"},
	};
	start();
	for (const auto &c : cases) {
		EXPECT_EXIT(
			{
				FileClient::init(config(), a());
				c.read(a());
				_exit(0);
			},
			::testing::ExitedWithCode(1), c.message);
	}
}

TEST_F(FileClientTest, the_cache_road_fetches_a_file_once_under_its_content_hash)
{
	start();
	ASSERT_TRUE(connect_with_cache());
	FileSystem remote("");
	FileSystem local(served.path().c_str(), FileSystem::LOCAL_DISK);
	for (const ServedFile &f : files) {
		EXPECT_TRUE(read_through(remote, f.path) == f.bytes) << f.path;
		// The expected name comes from the hash of the file on disk, so it does not depend on what
		// the client or the server reports.
		const std::string name = cache_name(local.hash(f.path.c_str()).value());
		EXPECT_TRUE(read_file(cache + "/" + name) == f.bytes) << f.path << " cached as " << name;
	}
	// Snapshot after the first pass. The second pass may add one hash request per file and nothing
	// else, as a matching hash means the cached copy is used.
	const size_t opens = count_requests("5 "), reads = count_requests("7 "), hashes = count_requests("3 ");
	EXPECT_EQ(opens, files.size());
	for (const ServedFile &f : files)
		EXPECT_TRUE(read_through(remote, f.path) == f.bytes) << f.path;
	EXPECT_EQ(count_requests("5 "), opens) << "a cached file is not downloaded again";
	EXPECT_EQ(count_requests("7 "), reads);
	EXPECT_EQ(count_requests("3 "), hashes + files.size()) << "only its hash is asked";
	// Unlike in the other exit tests, the client was made in the parent, before the statement
	// under test. Both messages are expected, the missing file first and then the failed
	// assertion.
	EXPECT_EXIT(remote.open_input("missing.bin", a(), false), ::testing::ExitedWithCode(1),
		"File does not exist `missing.bin`\n\nAssertion failed `res.is_some\\(\\)`");
}

TEST_F(FileClientTest, cache_names_have_sixteen_lower_case_hexadecimal_digits)
{
	// Eight bytes whose hash is 31.
	const uint64_t key = murmur_hash_64_inverse(31, 0);
	write_file(served / "thirty_one.bin",
		std::vector<char>(reinterpret_cast<const char *>(&key), reinterpret_cast<const char *>(&key) + 8));
	start();
	ASSERT_TRUE(connect_with_cache());
	FileSystem remote("");
	EXPECT_EQ(read_through(remote, "thirty_one.bin").size(), 8u);
	// 31 is 1f in hexadecimal, so fourteen zeros must come before it.
	EXPECT_TRUE(file_exists(cache + "/000000000000001f"));
}

TEST_F(FileClientTest, a_download_never_touches_another_process_download_in_the_shared_cache)
{
	start();
	std::filesystem::create_directories(cache);
	const std::vector<char> theirs = random_bytes(1000, 99);
	// Plays the part of a download that another process has under way; its bytes must be the same
	// afterwards.
	write_file(cache + "/temp", theirs);
	ASSERT_TRUE(connect_with_cache());
	FileSystem remote("");
	EXPECT_TRUE(read_through(remote, files.back().path) == files.back().bytes);
	EXPECT_TRUE(read_file(cache + "/temp") == theirs);
	// The client's own temporary names begin with `temp.`; the planted `temp` has no dot and does
	// not count as a leftover.
	for (const auto &entry : std::filesystem::directory_iterator(cache))
		EXPECT_EQ(entry.path().filename().string().rfind("temp.", 0), std::string::npos)
			<< "no temporary file is left: " << entry.path();
}

TEST_F(FileClientTest, two_threads_opening_the_same_uncached_file_both_read_it)
{
	start();
	ASSERT_TRUE(connect_with_cache());
	const ServedFile &big = files.back();
	// Each thread writes its own element and the parent reads them after both joins, so no lock is
	// needed.
	bool same[2] = {false, false};
	{
		auto reader = [&](int i) {
			FileSystem remote("");
			// Declared before the stream, so that the stream is released while its allocator still
			// exists. The threads share the client but neither allocator nor `FileSystem`.
			SystemAllocator sa;
			SharedPtr<InputBuffer> in = remote.open_input(big.path.c_str(), sa, false).value();
			same[i] = read_all(*in) == big.bytes;
		};
		std::thread first(reader, 0), second(reader, 1);
		first.join();
		second.join();
	}
	EXPECT_TRUE(same[0]);
	EXPECT_TRUE(same[1]);
	EXPECT_EQ(count_requests("5 "), 1u) << "downloaded once";
}

TEST_F(FileClientTest, clearing_the_cache_removes_its_files_but_never_follows_a_link_out_of_it)
{
	start();
	const std::string outside = work / "outside";
	std::filesystem::create_directories(cache + "/old/deeper");
	std::filesystem::create_directories(outside);
	write_file(cache + "/0123456789abcdef", {'x'});
	write_file(cache + "/old/deeper/stale", {'y'});
	write_file(outside + "/precious", {'p'});
	// Following this link would delete `precious`; following the next one, which leads back to the
	// cache, would go round in a circle.
	std::filesystem::create_directory_symlink(outside, cache + "/link_out");
	std::filesystem::create_directory_symlink(cache, cache + "/old/loop");
	ASSERT_TRUE(connect_with_cache(true));
	EXPECT_FALSE(file_exists(cache + "/0123456789abcdef"));
	EXPECT_FALSE(file_exists(cache + "/old/deeper/stale"));
	// `is_symlink` looks at the link itself, not at the folder it points to.
	EXPECT_FALSE(std::filesystem::is_symlink(cache + "/link_out"))
		<< "the link itself is a file of the cache";
	EXPECT_TRUE(read_file(outside + "/precious") == std::vector<char>{'p'})
		<< "nothing outside the cache is removed";
}

TEST_F(FileClientTest, install_copies_every_listed_file_and_leaves_no_client)
{
	start();
	const std::string target = work / "install";
	FileClientConfig c = config();
	c.install_directory = target.c_str();
	// False although the copying succeeds: with an install folder set, `init` does its work and
	// leaves no client. Neither the target nor its `sub/dir` exists beforehand, so the client has
	// to create them.
	EXPECT_FALSE(FileClient::init(c, a()));
	EXPECT_FALSE(FileClient::is_active());
	for (const ServedFile &f : files)
		EXPECT_TRUE(read_file(target + "/" + f.path) == f.bytes) << f.path;
}

TEST_F(FileClientTest, install_skips_listed_paths_that_leave_the_install_folder)
{
	start({"traversal"});
	const std::string target = work / "install";
	FileClientConfig c = config();
	c.install_directory = target.c_str();
	EXPECT_FALSE(FileClient::init(c, a()));
	// The ordinary files must still arrive, so a bad path is passed over and does not stop the
	// install.
	for (const ServedFile &f : files)
		EXPECT_TRUE(read_file(target + "/" + f.path) == f.bytes) << f.path;
	EXPECT_FALSE(file_exists(work / "escaped.txt"));
	EXPECT_FALSE(file_exists(work / "escaped_back.txt"));
	EXPECT_FALSE(file_exists("/tmp/escaped_absolute.txt"));
	EXPECT_EQ(count_requests("5 ../"), 0u) << "a path that leaves the folder is not even opened";
}

TEST_F(FileClientTest, replies_wait_in_arrival_order_until_their_own_waiter_collects_them)
{
	start();
	ASSERT_TRUE(FileClient::init(config(), a()));
	FileClientImplementation *client = static_cast<FileClientImplementation *>(FileClient::instance());
	// Built by hand, because `FileSystem` waits for each answer and could not leave two requests
	// open at once.
	file_server::Request exists(a(), file_server::EXISTS), size(a(), file_server::SIZE);
	exists.text("one.bin");
	size.text("below_read.bin");
	const uint32_t first = client->post_request(exists.data(), exists.size());
	const uint32_t second = client->post_request(size.data(), size.size());
	EXPECT_EQ(first, 2u) << "the hello was request 1";
	EXPECT_EQ(second, 3u);

	// Collected in reverse on purpose: while waiting for request 3 the client meets the reply to
	// request 2 and has to keep it.
	file_server::Reply later = client->wait_for_request(second);
	EXPECT_TRUE(client->has_reply(first)) << "the earlier reply came first and waits for its caller";
	file_server::Reply earlier = client->wait_for_request(first);
	EXPECT_EQ(earlier.message->id, first);
	EXPECT_EQ(earlier.message->type, file_server::EXISTS_REPLY);
	EXPECT_EQ(later.message->id, second);
	EXPECT_EQ(file_server::ReplyReader(later).u32(), 32767u);
	// A reply belongs to the caller once collected, and its message is readable until it is handed
	// back here.
	client->free_reply(earlier);
	client->free_reply(later);
}

TEST_F(FileClientTest, an_exists_reply_of_another_type_is_false_whatever_its_flag)
{
	start({"exists-type"});
	ASSERT_TRUE(FileClient::init(config(), a()));
	FileSystem remote("");
	// `one.bin` is served, so a true answer would mean that the flag was believed without a look
	// at the reply's type. The log line below shows that the server was really asked.
	EXPECT_FALSE(remote.exists("one.bin"));
	EXPECT_EQ(count_requests("2 one.bin"), 1u);
}

TEST_F(FileClientTest, reads_in_flight_beyond_the_input_ring_are_all_collected)
{
	const std::vector<char> large = random_bytes(4 * 1024 * 1024, 77);
	write_file(served / "large.bin", large);
	start();
	ASSERT_TRUE(FileClient::init(config(), a()));
	FileClientImplementation *client = static_cast<FileClientImplementation *>(FileClient::instance());
	// Room in the socket for more than the input ring holds; the first rounds open the receive
	// window, which grows only while the client reads.
	client->_socket.set_receive_buffer_size(4 * 1024 * 1024);
	// 4194304 / 32768 gives 128 pieces with nothing left over, so they cover the whole file.
	const uint32_t piece = 32768, pieces = uint32_t(large.size() / piece);
	for (int round = 0; round < 4; ++round) {
		NetworkFile file = client->open_remote("large.bin");
		ASSERT_EQ(file.size, large.size());
		// The log keeps growing over the rounds, so each round waits for 128 more read lines than
		// it began with.
		const size_t reads_before = count_requests("7 ");
		std::vector<uint32_t> ids;
		for (uint32_t i = 0; i < pieces; ++i)
			ids.push_back(client->async_read(file, uint64_t(i) * piece, piece));
		// Let the server answer them all before the first is collected.
		while (count_requests("7 ") < reads_before + pieces)
			usleep(10000);
		// A logged request has reached the server, but its answer may still be on the way; this
		// gives the last ones time to arrive.
		usleep(100000);
		std::vector<char> got(large.size());
		for (uint32_t i = 0; i < pieces; ++i)
			client->async_read_finish(file, ids[i], got.data() + uint64_t(i) * piece, piece);
		EXPECT_TRUE(got == large) << round;
		// Collecting a read moves the position on by its size, so after 128 pieces it stands at
		// the end.
		EXPECT_EQ(file.position, large.size());
		client->close_remote(file);
	}
}

TEST_F(FileClientTest, a_request_larger_than_the_socket_takes_at_once_is_sent_whole)
{
	start();
	ASSERT_TRUE(FileClient::init(config(), a()));
	FileClientImplementation *client = static_cast<FileClientImplementation *>(FileClient::instance());
	// The 60000-character path is far larger than this buffer, so sending it takes several goes. A
	// lost or repeated byte would spoil the framing, which the second query would then show.
	client->_socket.set_send_buffer_size(4096);
	const std::string long_path(60000, 'p');
	FileSystem remote("");
	EXPECT_FALSE(remote.exists(long_path.c_str()));
	EXPECT_TRUE(remote.exists("one.bin")) << "the connection goes on";
}

TEST_F(FileClientTest, the_first_host_that_accepts_wins)
{
	start();
	FileClientConfig c = config();
	// Nothing listens on 127.0.0.2: the stand-in binds 127.0.0.1 only.
	c.hosts[0] = "127.0.0.2";
	c.hosts[1] = "127.0.0.1";
	c.num_hosts = 2;
	ASSERT_TRUE(FileClient::init(c, a()));
	// The resolved name carries the host in use, which shows that the client moved on to the
	// second entry.
	const std::string expected = "127.0.0.1:" + std::to_string(server->port()) + ":x";
	EXPECT_STREQ(FileSystem("").resolved_path("x", a()).c_str(), expected.c_str());
	EXPECT_EQ(server->requests().at(0), "0 hello-text hello-extra");
}
