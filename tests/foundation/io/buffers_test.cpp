/*
 * Exercises the file and memory buffers against real files, a socket pair and a full device. The
 * output tests write through a buffer, let its scope end where the result lies outside it, and
 * compare what arrived. The input tests put random bytes in a scratch file and compare them with
 * the window, which ensure fills, cursor and available expose, and consume moves past. The walk
 * over random operations runs both with and without a file queue, since the bytes seen must not
 * depend on how they were read.
 */
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/memory/system_allocator.h"

#include "support/memory_globals_fixture.h"
#include "support/running_file_queue.h"
#include "support/system_file_for_reading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gorvane;
using namespace gorvane_test;
using namespace test_support;

namespace {

SystemFile open_for_writing(const std::string &path)
{
	return SystemFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 0);
}

// Every write the buffer makes arrives as one message on the other end of a packet socket pair.
std::vector<size_t> write_sizes_of(const std::vector<char> &bytes)
{
	int fds[2];
	EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
	// Writer and reader share this thread, so nothing is received until all writes are done. The
	// sockets need room for the whole input, or a write would block for good.
	int big = 1 << 20;
	setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
	setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
	SystemAllocator a;
	{
		FileOutputBuffer out(SystemFile(fds[0], 0), a);
		out.write(bytes.data(), int64_t(bytes.size()));
	}
	std::vector<size_t> sizes;
	std::vector<char> received;
	// At 131072 bytes this is larger than the 100000 bytes sent, so no message is cut short; a
	// packet socket drops whatever does not fit.
	std::vector<char> message(1 << 17);
	for (;;) {
		// Without waiting, an empty queue gives -1 and a closed peer gives 0, and either ends the
		// loop.
		ssize_t n = recv(fds[1], message.data(), message.size(), MSG_DONTWAIT);
		if (n <= 0)
			break;
		sizes.push_back(size_t(n));
		received.insert(received.end(), message.begin(), message.begin() + n);
	}
	::close(fds[1]);
	EXPECT_EQ(received, bytes);
	return sizes;
}

} // namespace

TEST(FileOutputBuffer, writes_reach_the_system_in_32_kib_blocks)
{
	std::vector<char> bytes = random_bytes(100000, 1);
	// Three full blocks make 98304 bytes, which leaves 1696 for the last write.
	EXPECT_EQ(write_sizes_of(bytes), (std::vector<size_t>{32768, 32768, 32768, 1696}));
}

TEST(FileOutputBuffer, zero_byte_write_changes_nothing)
{
	ScratchFolder dir;
	SystemAllocator a;
	{
		FileOutputBuffer out(open_for_writing(dir / "f"), a);
		out.write("", 0);
		EXPECT_EQ(out.position(), 0u);
	}
	EXPECT_TRUE(read_file(dir / "f").empty());
}

TEST(FileOutputBuffer, set_position_overwrites_inside_the_file)
{
	ScratchFolder dir;
	SystemAllocator a;
	{
		FileOutputBuffer out(open_for_writing(dir / "f"), a);
		out.write("abcdefgh", 8);
		// Going back to 2 puts X and Y over c and d. The position then counts from there, 2 + 2 =
		// 4, and the bytes behind it stay.
		out.set_position(2);
		out.write("XY", 2);
		EXPECT_EQ(out.position(), 4u);
	}
	std::vector<char> expected{'a', 'b', 'X', 'Y', 'e', 'f', 'g', 'h'};
	EXPECT_EQ(read_file(dir / "f"), expected);
}

// The lost bytes are logged, which takes the memory globals.
class FileOutputBufferFailure : public MemoryGlobalsTest
{};

TEST_F(FileOutputBufferFailure, a_full_device_is_a_failure_not_a_success)
{
	SystemAllocator a;
	// This device opens normally but refuses each write with ENOSPC, so the failure comes from
	// writing and not from opening.
	SystemFile file(::open("/dev/full", O_WRONLY), 0);
	ASSERT_TRUE(file.is_open());
	FileOutputBuffer out(file, a);
	// More than one block, so the first write to fail is a whole block of 32768 bytes at offset 0,
	// as the message below states.
	std::vector<char> bytes = random_bytes(40000, 2);
	out.write(bytes.data(), int64_t(bytes.size()));
	out.flush();
	ASSERT_TRUE(out.failure().failed());
	EXPECT_EQ(out.failure().kind, IoFailure::WRITE);
	EXPECT_EQ(out.failure().system_error, ENOSPC);
	EXPECT_STREQ(out.error(), "Cannot write 32768 bytes at offset 0: No space left on device");
	// Later flushes keep the first failure.
	out.write("x", 1);
	out.flush();
	EXPECT_EQ(out.failure().offset, 0u);
}

TEST(OutputBufferDeathTest, assertions)
{
	SystemAllocator a;
	MemoryOutputBuffer out(a);
	// The qualified name calls the base class's own write. The size is one above the limit, so the
	// assertion ends the process before the empty string could be read that far.
	EXPECT_EXIT(out.OutputBuffer::write("", int64_t(UINT32_MAX) + 1), ::testing::ExitedWithCode(1),
		"Assertion failed `size <= UINT32_MAX`");
	// The statement of a death test runs in a child process, so `out` is unchanged here
	// afterwards.
	EXPECT_EXIT(
		out.produce(32769), ::testing::ExitedWithCode(1), "Assertion failed `bytes <= available\\(\\)`");
	// Producing three bytes only has to fit the window; the limit of 2 is not checked until the
	// flush.
	out._size = 2;
	out.produce(3);
	EXPECT_EXIT(out.flush(), ::testing::ExitedWithCode(1), "Writing past end of file");
	// Only the child died: in this process the three bytes are still unflushed, and another flush
	// under the limit of 2 would be fatal.
	out._size = INT64_MAX;
}

TEST(MemoryOutputBuffer, set_position_back_overwrites_and_never_shrinks)
{
	SystemAllocator a;
	MemoryOutputBuffer out(a);
	out.write("0123456789", 10);
	out.set_position(0);
	out.write("abcd", 4);
	char copy[10];
	out.copy_to(copy);
	EXPECT_EQ(out.data().size(), 10u);
	EXPECT_EQ(std::string(copy, 10), "abcd456789");
}

TEST(MemoryOutputBuffer, window_bytes_join_the_data_at_flush)
{
	SystemAllocator a;
	MemoryOutputBuffer out(a);
	out.write("ab", 2);
	// The order matters: ensure makes the room, the copy fills it, and produce counts the bytes,
	// which may not exceed available(). The position includes them before the test has flushed
	// anything.
	out.ensure(3);
	memcpy(out.cursor(), "cde", 3);
	out.produce(3);
	EXPECT_EQ(out.position(), 5u);
	char copy[5];
	out.copy_to(copy);
	EXPECT_EQ(std::string(copy, 5), "abcde");
}

namespace {

// Reads the whole stream through the reader loop of the contract.
std::vector<char> read_all(InputBuffer &in)
{
	std::vector<char> got;
	// The check against size() must come first, because ensure(1) at the end of the file is fatal.
	while (in.position() < in.size()) {
		// Asking for one byte and taking all that is available also suits the last piece, which
		// may be shorter than a chunk.
		in.ensure(1);
		got.insert(got.end(), in.cursor(), in.cursor() + in.available());
		in.consume(in.available());
	}
	return got;
}

} // namespace

TEST(FileInputBuffer, reads_a_file_whole_in_pieces)
{
	ScratchFolder dir;
	std::vector<char> bytes = random_bytes(100001, 3);
	write_file(dir / "f", bytes);
	SystemAllocator a;
	FileInputBuffer in(open_for_reading(dir / "f"), a, false);
	EXPECT_EQ(in.size(), bytes.size());
	EXPECT_EQ(read_all(in), bytes);
	EXPECT_FALSE(in.failure().failed());
}

// Random ensure/consume/set_position walks, compared with the file's bytes at every step.
void random_walk(bool read_ahead, uint32_t seed)
{
	ScratchFolder dir;
	std::vector<char> bytes = random_bytes(3 * 1024 * 1024 + 17, seed);
	write_file(dir / "f", bytes);
	SystemAllocator a;
	FileInputBuffer in(open_for_reading(dir / "f"), a, read_ahead);
	std::mt19937 rng(seed);
	for (int step = 0; step < 3000; ++step) {
		uint64_t left = bytes.size() - in.position();
		uint32_t action = rng() % 8;
		// At the end of the file nothing can be ensured, so the walk has to jump; the modulus
		// keeps the new position on an existing byte.
		if (action == 0 || left == 0) {
			in.set_position(rng() % bytes.size());
			continue;
		}
		if (action == 1) {
			in.flush(0);
			continue;
		}
		// One refill always tops the window up to at least one chunk.
		uint32_t want = 1 + rng() % FileInputBuffer::DEFAULT_CHUNK_SIZE;
		// Near the end, asking for more than is left would fail the assertion in ensure.
		if (want > left)
			want = uint32_t(left);
		in.ensure(want);
		ASSERT_GE(in.available(), want);
		uint64_t at = in.position();
		ASSERT_EQ(memcmp(in.cursor(), bytes.data() + at, want), 0) << "at " << at;
		// Consuming anything from 0 to `want` often leaves bytes in the window, so later refills
		// must join old bytes to new ones.
		in.consume(rng() % (want + 1));
	}
	EXPECT_FALSE(in.failure().failed());
}

TEST(FileInputBuffer, random_walk_without_read_ahead) { random_walk(false, 4); }
// Without a running queue a read-ahead buffer reads at once.
TEST(FileInputBuffer, random_walk_read_ahead_without_queue) { random_walk(true, 5); }

class FileInputBufferWithQueue : public MemoryGlobalsTest
{
protected:
	void SetUp() override
	{
		MemoryGlobalsTest::SetUp();
		queue = new RunningFileQueue;
	}
	void TearDown() override
	{
		// Reverse order of SetUp: the queue lives only while the memory globals exist.
		delete queue;
		MemoryGlobalsTest::TearDown();
	}
	RunningFileQueue *queue = nullptr;
};

TEST_F(FileInputBufferWithQueue, random_walk_with_read_ahead) { random_walk(true, 11); }
TEST_F(FileInputBufferWithQueue, random_walk_without_read_ahead_reads_through_the_queue)
{
	random_walk(false, 12);
}

TEST_F(FileInputBufferWithQueue, flush_of_0_only_starts_the_next_piece)
{
	ScratchFolder dir;
	std::vector<char> bytes = random_bytes(100000, 13);
	write_file(dir / "f", bytes);
	SystemAllocator a;
	FileInputBuffer in(open_for_reading(dir / "f"), a, true);
	// Asking for 0 bytes posts the read without waiting for it, so the window is still empty while
	// a request is outstanding.
	in.flush(0);
	EXPECT_EQ(in.available(), 0u);
	EXPECT_NE(in._request, FileInputBuffer::NO_REQUEST);
	// The first piece arrives; the next one is already on its way.
	in.flush(1);
	ASSERT_EQ(in.available(), 32768u);
	EXPECT_EQ(memcmp(in.cursor(), bytes.data(), 32768), 0);
	EXPECT_NE(in._request, FileInputBuffer::NO_REQUEST);
	// A finished piece found by poll joins the buffered bytes, not yet the window.
	while (!in.poll()) {
	}
	EXPECT_EQ(in._request, FileInputBuffer::NO_REQUEST);
	EXPECT_EQ(in.available(), 32768u);
	// One byte more than the window holds, so the second piece is brought in: 2 * 32768 = 65536.
	in.flush(32769);
	ASSERT_EQ(in.available(), 65536u);
	EXPECT_EQ(memcmp(in.cursor(), bytes.data(), 65536), 0);
}

TEST_F(FileInputBufferWithQueue, destroying_with_a_read_outstanding_leaves_the_memory_alone)
{
	ScratchFolder dir;
	write_file(dir / "f", random_bytes(100000, 14));
	SystemAllocator a;
	// Nothing is compared: the test passes if no round crashes. Repeating it varies how far the
	// read has got when the buffer is destroyed.
	for (int i = 0; i < 50; ++i) {
		FileInputBuffer in(open_for_reading(dir / "f"), a, true);
		in.flush(0);
	}
}

TEST(FileInputBuffer, set_position_inside_buffered_bytes_keeps_the_rest)
{
	ScratchFolder dir;
	std::vector<char> bytes = random_bytes(50000, 6);
	write_file(dir / "f", bytes);
	SystemAllocator a;
	FileInputBuffer in(open_for_reading(dir / "f"), a, false);
	in.ensure(1);
	EXPECT_EQ(in.available(), 32768u);
	// One chunk was read for the single byte asked for, so skipping 100 leaves 32768 - 100 = 32668
	// without another read.
	in.set_position(100);
	EXPECT_EQ(in.available(), 32668u);
	EXPECT_EQ(in.cursor()[0], bytes[100]);
	// The window's own first offset discards everything.
	in.set_position(100);
	EXPECT_EQ(in.available(), 0u);
	in.ensure(1);
	EXPECT_EQ(in.cursor()[0], bytes[100]);
}

TEST(FileInputBuffer, a_file_that_shrank_after_opening_reports_a_short_read)
{
	ScratchFolder dir;
	write_file(dir / "f", random_bytes(1000, 7));
	SystemAllocator a;
	FileInputBuffer in(open_for_reading(dir / "f"), a, false);
	// The buffer was opened when the file had 1000 bytes and still expects them; only 600 are
	// there when it first reads.
	ASSERT_EQ(truncate((dir / "f").c_str(), 600), 0);
	in.ensure(1000);
	EXPECT_EQ(in.failure().kind, IoFailure::SHORT_READ);
	EXPECT_STREQ(in.error(), "File ended early: read 600 of 1000 bytes at offset 0");
	// The window still spans all 1000 bytes, and the part that could not be read must be zeros,
	// not leftover memory.
	for (uint32_t i = 600; i < 1000; ++i)
		ASSERT_EQ(in.cursor()[i], 0);
}

TEST(FileInputBufferDeathTest, assertions)
{
	ScratchFolder dir;
	write_file(dir / "empty", {});
	write_file(dir / "long", random_bytes(200000, 8));
	SystemAllocator a;
	FileInputBuffer empty(open_for_reading(dir / "empty"), a, false);
	EXPECT_EQ(empty.size(), 0u);
	EXPECT_EXIT(
		empty.ensure(1), ::testing::ExitedWithCode(1), "Assertion failed `available\\(\\) >= ensure`");
	FileInputBuffer in(open_for_reading(dir / "long"), a, false);
	// The file is long enough, so it is the chunk size that stops this: one refill of an empty
	// window gives 32768 bytes.
	EXPECT_EXIT(
		in.ensure(32769), ::testing::ExitedWithCode(1), "Assertion failed `available\\(\\) >= ensure`");
	// The ensure above ran only in a child, so the window here is still empty and even one byte is
	// too many.
	EXPECT_EXIT(in.consume(1), ::testing::ExitedWithCode(1), "Assertion failed `bytes <= available\\(\\)`");
}
