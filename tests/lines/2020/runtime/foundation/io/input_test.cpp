/*
 * Checks the readers that FileSystem hands out and the file queue behind them. A reader from
 * open_input keeps a window of up to 32768 bytes: flush fills it, cursor and available show it,
 * and consume moves past it. open_input_in_memory loads the whole file into one block instead.
 * With a queue installed, fills and closes become requests, carried out by the queue's worker or
 * by run_one. The installed queue is global, so a test closes its readers, uninstalls the queue
 * and stops its worker before the queue goes out of scope.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/io/disk_emulation.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "io_fixture.h"

using gorvane::FileSystem;
using gorvane::InputBuffer;

namespace gorvane_test {
namespace {

typedef IoTest InputTest;

// Asks for one byte at a time but takes the whole window that the flush brought in. Asking for
// more could fail near the end, where fewer bytes are left. The size is compared first because a
// flush at the end of the file is a failed assertion.
std::vector<char> read_all(InputBuffer &in)
{
	std::vector<char> bytes;
	while (in.position() < in.size()) {
		in.flush(1);
		bytes.insert(bytes.end(), in.cursor(), in.cursor() + in.available());
		in.consume(in.available());
	}
	return bytes;
}

TEST_F(InputTest, SynchronousWindowSteps)
{
	// The size is chosen to need two windows: 32768 bytes and then the remaining 50000 - 32768 =
	// 17232.
	test_support::write_file(_folder / "f.bin", test_support::random_bytes(50000, 1));
	FileSystem fs(_folder.path().c_str());
	auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), false).value();
	EXPECT_FALSE(in->ready());
	// The argument is a minimum, not an amount: 100 bytes are asked for and the full window
	// arrives.
	in->flush(100);
	EXPECT_EQ(in->available(), 32768u);
	in->consume(32768);
	in->flush(100);
	EXPECT_EQ(in->available(), 17232u);
	in->consume(17232);
	// Everything has been consumed, so not even one more byte can be ensured.
	EXPECT_NE(report_text([&] { in->flush(1); }).find("`available() >= ensure`"), std::string::npos);
	auto again = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), false).value();
	// The file holds 40000 bytes, but the window does not, so such a request fails whatever the
	// file size.
	EXPECT_NE(report_text([&] { again->flush(40000); }).find("`available() >= ensure`"), std::string::npos);
}

TEST_F(InputTest, SetPositionKeepsTheWindowTail)
{
	const std::vector<char> bytes = test_support::random_bytes(50000, 2);
	test_support::write_file(_folder / "f.bin", bytes);
	FileSystem fs(_folder.path().c_str());
	auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), false).value();
	in->flush(1);
	// Position 1000 lies inside the loaded window, so the bytes behind it stay available without
	// another read.
	in->set_position(1000);
	EXPECT_EQ(in->available(), 32768u - 1000u);
	EXPECT_EQ(*in->cursor(), bytes[1000]);
	// Position 40000 lies beyond the 32768 loaded bytes, so the window is dropped and the next
	// flush reads from there.
	in->set_position(40000);
	EXPECT_EQ(in->available(), 0u);
	in->flush(10);
	EXPECT_EQ(std::vector<char>(in->cursor(), in->cursor() + 10),
		std::vector<char>(bytes.begin() + 40000, bytes.begin() + 40010));
}

// A file that shrank after it was opened fails instead of handing out stale bytes.
TEST_F(InputTest, ShrunkFileFails)
{
	test_support::write_file(_folder / "f.bin", std::vector<char>(50000, 'a'));
	FileSystem fs(_folder.path().c_str());
	auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), false).value();
	// The file is cut after the open, so the reader still goes by the size of 50000. The first
	// flush succeeds with the 1000 bytes that are left, and the failure comes once those are used
	// up.
	ASSERT_EQ(truncate((_folder / "f.bin").c_str(), 1000), 0);
	in->flush(1);
	EXPECT_EQ(in->available(), 1000u);
	in->consume(1000);
	EXPECT_NE(report_text([&] { in->flush(1); }).find("`available() >= ensure`"), std::string::npos);
}

TEST_F(InputTest, InMemoryGivesTheBytesAndFreesTheBlock)
{
	const std::vector<char> bytes = test_support::random_bytes(70000, 4);
	test_support::write_file(_folder / "m.bin", bytes);
	FileSystem fs(_folder.path().c_str());
	// Counts the blocks and bytes taken from it, which shows whether the reader gave its block
	// back.
	gorvane::TraceAllocator trace(
		"in_memory_test", gorvane::memory_globals::default_allocator(), gorvane::ThreadSafety::SAFE);
	{
		auto in = fs.open_input_in_memory("m.bin", trace).value();
		EXPECT_TRUE(in->ready());
		EXPECT_EQ(std::vector<char>(in->cursor(), in->cursor() + in->available()), bytes);
		// The end of the file is a valid position with nothing available. One byte further is
		// refused.
		in->set_position(70000);
		EXPECT_EQ(in->available(), 0u);
		EXPECT_NE(
			report_text([&] { in->set_position(70001); }).find("`bytes <= available()`"), std::string::npos);
	}
	EXPECT_EQ(trace.allocations(), 0u);
	EXPECT_EQ(trace.total_allocated(), 0u);
	testing::internal::CaptureStderr();
	auto missing = fs.open_input_in_memory("none.bin", trace);
	testing::internal::GetCapturedStderr();
	// The text names the path as it was passed in, without the folder that the errors of
	// open_input carry.
	EXPECT_EQ(std::string(missing.error()), "File does not exist `none.bin`");
}

// The whole file goes into one block measured in 32 bits: a file of 4 GiB or more is refused rather
// than read as its size modulo 4 GiB. The file is sparse, so it takes no room on the disk.
TEST_F(InputTest, InMemoryRefusesFilesOf4GiBOrMore)
{
	const std::string path = _folder / "huge.bin";
	{
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
		ASSERT_GE(fd, 0);
		// Taken modulo 4 GiB this size would be 3, so a size cut to 32 bits would pass for a tiny
		// file and load without complaint.
		const int sized = ftruncate(fd, off_t((uint64_t(1) << 32) + 3));
		::close(fd);
		// Checked after the close, so that a failed resize does not leave the descriptor open.
		ASSERT_EQ(sized, 0);
	}
	FileSystem fs(_folder.path().c_str());
	gorvane::TraceAllocator trace(
		"in_memory_test", gorvane::memory_globals::default_allocator(), gorvane::ThreadSafety::SAFE);
	testing::internal::CaptureStderr();
	auto in = fs.open_input_in_memory("huge.bin", trace);
	const std::string log = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(in.is_error());
	EXPECT_EQ(std::string(in.error()), "File too large for memory buffer `" + path + "`");
	EXPECT_NE(log.find("[FileSystem] File too large for memory buffer `" + path + "`"), std::string::npos)
		<< log;
	EXPECT_EQ(trace.allocations(), 0u);
}

// Reads of at most 1000 bytes, and the end of the file after 3000.
ssize_t ends_at_3000(int fd, void *b, size_t n)
{
	// Goes by the descriptor's own offset, which each ::read advances. For a file of 5000 bytes it
	// gives three reads of 1000 and then 0, so a caller has to loop over short reads before it
	// meets the early end.
	if (lseek(fd, 0, SEEK_CUR) >= 3000)
		return 0;
	return ::read(fd, b, n < 1000 ? n : 1000);
}

// Fewer bytes than the size taken at the open (the file shrank meanwhile) fail the read whole.
TEST_F(InputTest, InMemoryFailsWhenTheFileEndsEarly)
{
	test_support::write_file(_folder / "m.bin", test_support::random_bytes(5000, 6));
	// The fixture puts the platform table back after the test.
	gorvane::system_file::platform().read = ends_at_3000;
	FileSystem fs(_folder.path().c_str());
	gorvane::TraceAllocator trace(
		"in_memory_test", gorvane::memory_globals::default_allocator(), gorvane::ThreadSafety::SAFE);
	testing::internal::CaptureStderr();
	auto in = fs.open_input_in_memory("m.bin", trace);
	const std::string log = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(in.is_error());
	EXPECT_EQ(std::string(in.error()), "File `" + (_folder / "m.bin") + "` shrank while it was read");
	EXPECT_NE(log.find("shrank while it was read"), std::string::npos) << log;
	// The block for the 5000 expected bytes must not stay behind when the read fails.
	EXPECT_EQ(trace.allocations(), 0u);
}

// The asynchronous buffer, fed by a queue with a worker, reads the same bytes as the blocking one.
TEST_F(InputTest, AsynchronousReadsGiveTheSameBytes)
{
	const std::vector<char> bytes = test_support::random_bytes(200000, 5);
	test_support::write_file(_folder / "f.bin", bytes);
	FileSystem fs(_folder.path().c_str());
	std::vector<char> sync_bytes;
	{
		auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), false).value();
		sync_bytes = read_all(*in);
	}
	gorvane::FileQueue queue(gorvane::memory_globals::default_allocator());
	queue.start_worker();
	gorvane::file_queue::install(&queue);
	std::vector<char> async_bytes;
	{
		auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), true).value();
		// 200000 is no multiple of 7000, so reads of that size cannot come out even at the end of
		// the file.
		in->set_read_size(7000);
		async_bytes = read_all(*in);
	}
	// The close request is cancelled at once and reaped by a later request.
	gorvane::file_queue::install(nullptr);
	queue.stop_worker();
	EXPECT_EQ(sync_bytes, bytes);
	EXPECT_EQ(async_bytes, bytes);
}

// A background read that meets the end of a file that shrank fails when its bytes are taken,
// instead of handing out the queue's block as file content.
TEST_F(InputTest, AsynchronousReadOfAShrunkFileFails)
{
	test_support::write_file(_folder / "f.bin", std::vector<char>(50000, 'a'));
	FileSystem fs(_folder.path().c_str());
	gorvane::FileQueue queue(gorvane::memory_globals::default_allocator());
	queue.start_worker();
	gorvane::file_queue::install(&queue);
	std::string text;
	{
		auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), true).value();
		ASSERT_EQ(truncate((_folder / "f.bin").c_str(), 1000), 0);
		text = report_text([&] { in->flush(1); });
	}
	gorvane::file_queue::install(nullptr);
	queue.stop_worker();
	EXPECT_NE(text.find("Reading past end of file"), std::string::npos) << text;
}

// With a queue installed the blocking fills are requests of the queue too (and so is the close).
TEST_F(InputTest, BlockingReadsGoThroughAnInstalledQueue)
{
	const std::vector<char> bytes = test_support::random_bytes(50000, 8);
	test_support::write_file(_folder / "f.bin", bytes);
	FileSystem fs(_folder.path().c_str());
	gorvane::FileQueue queue(gorvane::memory_globals::default_allocator());
	queue.start_worker();
	gorvane::file_queue::install(&queue);
	// Request ids are handed out in sequence, so the difference between two readings of this
	// counter is the number of requests made in between.
	const uint32_t first = queue._next_request_id;
	std::vector<char> got;
	{
		auto in = fs.open_input("f.bin", gorvane::memory_globals::default_allocator(), false).value();
		got = read_all(*in);
	}
	const uint32_t made = queue._next_request_id - first;
	gorvane::file_queue::install(nullptr);
	queue.stop_worker();
	EXPECT_EQ(got, bytes);
	// Two fills, of 32768 and 17232 bytes, and the close at the end of the block.
	EXPECT_EQ(made, 3u);
}

TEST_F(InputTest, WithoutAQueueTheBlockingReadAndTheCloseUseTheFile)
{
	test_support::write_text(_folder / "f.txt", "0123456789abcdefghij");
	gorvane::SystemFile f = open_file(_folder / "f.txt", O_RDONLY);
	char out[5];
	EXPECT_EQ(gorvane::file_queue::read_sync(f, 10, out, 5), 5u);
	EXPECT_EQ(std::string(out, 5), "abcde");
	// The file has 20 bytes, so from offset 18 there are 2 left. The short count is returned and
	// is not treated as a failure.
	EXPECT_EQ(gorvane::file_queue::read_sync(f, 18, out, 5), 2u);
	gorvane::file_queue::close(f);
	// fcntl gives -1 for a descriptor that is no longer open.
	EXPECT_EQ(fcntl(f.handle, F_GETFD), -1);
}

TEST_F(InputTest, AsynchronousWithoutQueueAsserts)
{
	test_support::write_text(_folder / "f.txt", "abc");
	FileSystem fs(_folder.path().c_str());
	// The open itself succeeds without a queue. The missing queue is noticed at the first flush,
	// which has to make a request.
	auto in = fs.open_input("f.txt", gorvane::memory_globals::default_allocator(), true).value();
	EXPECT_NE(report_text([&] { in->flush(1); }).find("`_global_file_queue`"), std::string::npos);
}

TEST_F(InputTest, FileQueueCancelAndRingGrowth)
{
	test_support::write_text(_folder / "f.txt", "0123456789abcdefghij");
	gorvane::SystemFile f = open_file(_folder / "f.txt", O_RDONLY);
	// No worker is started, so requests stay pending until run_one is called on this thread. That
	// makes the order certain: the first read cannot have begun when it is freed.
	gorvane::FileQueue queue(gorvane::memory_globals::default_allocator());
	gorvane::file_queue::install(&queue);
	char cancelled[4] = {'-', '-', '-', '-'};
	const uint32_t dropped = gorvane::file_queue::read(f, 0, cancelled, 4);
	// Freeing a request that is still pending cancels it. A second free of the same id is a failed
	// assertion.
	gorvane::file_queue::free(dropped);
	EXPECT_NE(
		report_text([&] { gorvane::file_queue::free(dropped); }).find("`!r.cancelled`"), std::string::npos);
	char out[17][2];
	uint32_t ids[17];
	// Seventeen pending reads are more than 16 slots can take, so the capacity checked below is
	// 32.
	for (int i = 0; i < 17; ++i)
		ids[i] = gorvane::file_queue::read(f, uint64_t(i), out[i], 2);
	EXPECT_EQ(queue.pending_capacity(), 32u);
	// Runs until nothing is pending, so the waits below find their requests finished instead of
	// blocking for ever.
	while (queue.run_one()) {
	}
	for (int i = 0; i < 17; ++i) {
		gorvane::file_queue::wait(ids[i]);
		// Read i takes the two bytes at offset i, so read 3 gives "34".
		EXPECT_EQ(std::string(out[i], 2), std::string("0123456789abcdefghij").substr(size_t(i), 2));
		gorvane::file_queue::free(ids[i]);
	}
	// The cancelled read never wrote to its buffer, and its request is gone from the table
	// together with the freed ones.
	EXPECT_EQ(std::string(cancelled, 4), "----");
	EXPECT_EQ(queue._requests.size(), 0u);
	// An id that belongs to no request is ignored.
	gorvane::file_queue::free(12345);
	gorvane::file_queue::install(nullptr);
	f.close();
}

// The sleep hook is a plain function and cannot capture, so it finds the list of the running test
// through this pointer.
std::vector<uint32_t> *g_sleeps = nullptr;
void record_sleep(uint32_t ms) { g_sleeps->push_back(ms); }

TEST_F(InputTest, DiskEmulationChargesSeeks)
{
	std::vector<uint32_t> sleeps;
	g_sleeps = &sleeps;
	gorvane::disk_emulation::set_sleep(record_sleep);
	// 0.01 seconds are recorded as 10 ms for each seek.
	gorvane::disk_emulation::set_seek_time(0.01f);
	int a = 0, b = 0;
	// The first read of a seeks and the second carries on from it, so one sleep is recorded. Going
	// to b and back to a costs two more, as each change of file is a seek.
	gorvane::disk_emulation::read(&a, 10);
	gorvane::disk_emulation::read(&a, 10);
	EXPECT_EQ(sleeps.size(), 1u);
	gorvane::disk_emulation::read(&b, 10);
	gorvane::disk_emulation::read(&a, 10);
	EXPECT_EQ(sleeps.size(), 3u);
	// Moving to 10 and reading on adds no seek, while the later move back to 0 adds the fourth.
	gorvane::disk_emulation::set_position(&a, 10);
	gorvane::disk_emulation::read(&a, 5);
	EXPECT_EQ(sleeps.size(), 3u);
	gorvane::disk_emulation::set_position(&a, 0);
	gorvane::disk_emulation::read(&a, 5);
	EXPECT_EQ(sleeps, (std::vector<uint32_t>{10, 10, 10, 10}));
	// Half a millisecond comes out as 0 in whole milliseconds, but the hook is still called. With
	// a seek time of 0 the hook is not called at all, so the count stays at 5.
	gorvane::disk_emulation::set_seek_time(0.0005f);
	gorvane::disk_emulation::open();
	EXPECT_EQ(sleeps.back(), 0u);
	gorvane::disk_emulation::set_seek_time(0.0f);
	gorvane::disk_emulation::open();
	EXPECT_EQ(sleeps.size(), 5u);
	// The hook writes to a vector local to this test and the fixture does not reset it, so it must
	// not stay installed.
	gorvane::disk_emulation::set_sleep(nullptr);
}

} // namespace
} // namespace gorvane_test
