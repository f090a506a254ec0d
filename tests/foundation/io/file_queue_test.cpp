#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/system_allocator.h"

#include "support/memory_globals_fixture.h"
#include "support/running_file_queue.h"
#include "support/system_file_for_reading.h"
#include "test_support/files.h"
#include "test_support/literal_pattern.h"
#include "test_support/scratch_folder.h"
#include "test_support/sleeping_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace gorvane;
using namespace gorvane_test;
using namespace test_support;

namespace {

bool is_open_descriptor(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// How many threads of this process bear `name`.
int threads_named(const std::string &name)
{
	int count = 0;
	DIR *tasks = opendir("/proc/self/task");
	while (dirent *e = readdir(tasks)) {
		std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
		std::string line;
		if (std::getline(comm, line) && line == name)
			++count;
	}
	closedir(tasks);
	return count;
}

// Keeps the worker inside a one-byte read of an empty pipe, so that what is posted afterwards
// waits in the queue, until release() writes the byte or the write end is closed.
struct BlockedWorker
{
	int fds[2];
	SystemFile read_end;
	SystemFile write_end;
	char byte = 0;
	uint32_t id;

	BlockedWorker()
	{
		EXPECT_EQ(pipe(fds), 0);
		read_end = SystemFile(fds[0], 1);
		write_end = SystemFile(fds[1], 0);
		id = file_queue::read(read_end, 0, &byte, 1);
	}
	~BlockedWorker() { ::close(fds[0]); }
	void release() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

class FileQueueTest : public MemoryGlobalsTest
{
protected:
	void SetUp() override
	{
		MemoryGlobalsTest::SetUp();
		write_file(dir / "f", bytes);
		file = open_for_reading(dir / "f");
		queue = new_object<RunningFileQueue>(memory_globals::default_allocator());
	}
	void TearDown() override
	{
		delete_object(memory_globals::default_allocator(), queue);
		::close(file._handle);
		MemoryGlobalsTest::TearDown();
	}

	ScratchFolder dir;
	std::vector<char> bytes = random_bytes(200000, 21);
	SystemFile file;
	RunningFileQueue *queue = nullptr;
};

} // namespace

TEST_F(FileQueueTest, ids_start_at_0_and_count_every_request)
{
	char a[10], b[10];
	EXPECT_EQ(file_queue::read(file, 0, a, 10), 0u);
	EXPECT_EQ(file_queue::read(file, 5, b, 10), 1u);
	file_queue::wait(0);
	file_queue::wait(1);
	file_queue::free(0);
	file_queue::free(1);
	EXPECT_EQ(file_queue::read(file, 0, a, 10), 2u);
	file_queue::wait(2);
	file_queue::free(2);
}

TEST_F(FileQueueTest, a_staged_read_reaches_the_destination_when_waited_for_or_polled)
{
	std::vector<char> waited(5000), polled(5000);
	uint32_t w = file_queue::read(file, 1000, waited.data(), 5000);
	uint32_t p = file_queue::read(file, 150000, polled.data(), 5000);
	file_queue::wait(w);
	EXPECT_EQ(file_queue::read_result(w), 5000);
	EXPECT_EQ(memcmp(waited.data(), bytes.data() + 1000, 5000), 0);
	while (!file_queue::ready(p)) {
	}
	EXPECT_EQ(memcmp(polled.data(), bytes.data() + 150000, 5000), 0);
	// Once ready, ready and wait answer at once.
	EXPECT_TRUE(file_queue::ready(p));
	file_queue::wait(p);
	file_queue::free(w);
	file_queue::free(p);
}

TEST_F(FileQueueTest, a_read_at_the_end_of_the_file_is_short)
{
	std::vector<char> to(100, 'z');
	uint32_t id = file_queue::read(file, bytes.size() - 40, to.data(), 100);
	file_queue::wait(id);
	EXPECT_EQ(file_queue::read_result(id), 40);
	EXPECT_EQ(memcmp(to.data(), bytes.data() + bytes.size() - 40, 40), 0);
	file_queue::free(id);
	EXPECT_EQ(file_queue::read_blocking(file, bytes.size() - 1, to.data(), 100), 1);
}

TEST_F(FileQueueTest, a_failed_read_is_minus_1_with_the_workers_errno)
{
	SystemFile closed(open("/dev/null", O_RDONLY), 10);
	::close(closed._handle);
	char to[10];
	errno = 0;
	EXPECT_EQ(file_queue::read_blocking(closed, 0, to, 10), -1);
	EXPECT_EQ(errno, EBADF);
}

TEST_F(FileQueueTest, read_blocking_goes_through_the_queue)
{
	BlockedWorker blocked;
	std::atomic<bool> done(false);
	std::atomic<pid_t> reader_id(0);
	std::vector<char> to(300);
	std::thread reader([&] {
		reader_id = current_thread_id();
		EXPECT_EQ(file_queue::read_blocking(file, 7, to.data(), 300), 300);
		done = true;
	});
	// The read waits behind the blocked worker: the reader goes to sleep in its wait for the
	// request, not having read.
	while (reader_id == 0)
		std::this_thread::yield();
	EXPECT_TRUE(wait_until_asleep_in(reader_id, is_futex_wait, [&] { return bool(done); }));
	EXPECT_FALSE(done);
	blocked.release();
	reader.join();
	EXPECT_EQ(memcmp(to.data(), bytes.data() + 7, 300), 0);
	file_queue::wait(blocked.id);
	file_queue::free(blocked.id);
	::close(blocked.fds[1]);
}

TEST_F(FileQueueTest, free_of_an_unknown_id_does_nothing)
{
	file_queue::free(12345);
	char to[4];
	uint32_t id = file_queue::read(file, 0, to, 4);
	file_queue::wait(id);
	file_queue::free(id);
	file_queue::free(id);
}

TEST_F(FileQueueTest, a_read_freed_before_completion_never_touches_its_destination)
{
	BlockedWorker blocked;
	std::vector<char> to(4096, char(0xab));
	uint32_t cancelled = file_queue::read(file, 0, to.data(), 4096);
	file_queue::free(cancelled);
	char later[16];
	uint32_t after = file_queue::read(file, 0, later, 16);
	blocked.release();
	// The queue runs in order: when `after` is done, the cancelled read has run too, and the
	// clean-up of this wait has removed it.
	file_queue::wait(after);
	EXPECT_EQ(to, std::vector<char>(4096, char(0xab)));
	file_queue::free(after);
	file_queue::free(cancelled);
	file_queue::wait(blocked.id);
	file_queue::free(blocked.id);
	::close(blocked.fds[1]);
}

TEST_F(FileQueueTest, requests_run_in_order_across_the_growth_of_the_ring)
{
	int source[2];
	ASSERT_EQ(pipe(source), 0);
	std::string numbers;
	for (int i = 0; i < 40; ++i)
		numbers += char('A' + i);
	ASSERT_EQ(::write(source[1], numbers.data(), numbers.size()), ssize_t(numbers.size()));
	SystemFile pipe_file(source[0], numbers.size());

	BlockedWorker blocked;
	// Each one-byte read of the pipe takes the next byte: the bytes tell the order of execution.
	std::string got(40, '?');
	std::vector<uint32_t> ids;
	for (int i = 0; i < 40; ++i)
		ids.push_back(file_queue::read(pipe_file, 0, &got[i], 1));
	blocked.release();
	for (uint32_t id : ids) {
		file_queue::wait(id);
		file_queue::free(id);
	}
	EXPECT_EQ(got, numbers);
	file_queue::wait(blocked.id);
	file_queue::free(blocked.id);
	::close(source[0]);
	::close(source[1]);
	::close(blocked.fds[1]);
}

TEST_F(FileQueueTest, open_input_opens_a_read_ahead_buffer_on_the_worker)
{
	FileSystem fs(dir.path().c_str());
	uint32_t id = file_queue::open_input(fs, "f");
	file_queue::wait(id);
	{
		SharedPtr<InputBuffer> in = file_queue::open_input_result(id);
		file_queue::free(id);
		ASSERT_TRUE(in.get());
		EXPECT_TRUE(static_cast<FileInputBuffer *>(in.get())->_read_ahead);
		EXPECT_EQ(in->size(), bytes.size());
		std::vector<char> got;
		while (in->position() < in->size()) {
			in->ensure(1);
			got.insert(got.end(), in->cursor(), in->cursor() + in->available());
			in->consume(in->available());
		}
		EXPECT_EQ(got, bytes);
	}
	// Freed after completion without taking the buffer, and freed before completion: the queue
	// destroys both buffers (its leak check at shutdown would tell otherwise).
	uint32_t untaken = file_queue::open_input(fs, "f");
	file_queue::wait(untaken);
	file_queue::free(untaken);
	BlockedWorker blocked;
	uint32_t cancelled = file_queue::open_input(fs, "f");
	file_queue::free(cancelled);
	blocked.release();
	file_queue::wait(blocked.id);
	file_queue::free(blocked.id);
	char to[1];
	file_queue::read_blocking(file, 0, to, 1);
	::close(blocked.fds[1]);
}

TEST_F(FileQueueTest, the_worker_is_a_thread_named_file_queue)
{
	// The thread names itself before it takes its first request: once one has been run, it bears
	// the name.
	char to[1];
	EXPECT_EQ(file_queue::read_blocking(file, 0, to, 1), 1);
	EXPECT_EQ(threads_named("file_queue"), 1);
	queue->stop();
	// It ends a moment after the join has returned, when the kernel lets it go: a thread left
	// running would keep this waiting until the test's time limit.
	while (threads_named("file_queue") != 0)
		usleep(1000);
}

// Shutting down: the cancelled requests still waiting are never run and their resources are
// freed; the files of waiting closes are closed all the same. The worker is held in a read of a
// pipe that gets its byte only once the stopping thread blocks, in its wait for the worker, by
// which time the stop request is set.
TEST_F(FileQueueTest, shutdown_skips_waiting_requests_but_closes_their_files)
{
	int untouched[2];
	ASSERT_EQ(pipe(untouched), 0);
	ASSERT_EQ(::write(untouched[1], "0123456789", 10), 10);
	SystemFile untouched_file(untouched[0], 10);

	BlockedWorker blocked;
	file_queue::free(blocked.id);
	std::vector<char> to(10, 'z');
	for (int i = 0; i < 10; ++i)
		file_queue::free(file_queue::read(untouched_file, 0, &to[i], 1));
	FileSystem fs(dir.path().c_str());
	file_queue::free(file_queue::open_input(fs, "f"));
	file_queue::free(file_queue::read(file, 0, &to[0], 0));

	SystemAllocator a;
	int buffer_fd;
	{
		FileInputBuffer in(open_for_reading(dir / "f"), a, true);
		buffer_fd = in._file._handle;
	}
	ASSERT_TRUE(is_open_descriptor(buffer_fd));

	// The stopping thread sleeps on a futex word only in its wait for the worker: load may hold it
	// off that as long as it likes.
	std::atomic<bool> stopped{false};
	std::thread releaser([&blocked, &stopped, stopping = gettid()] {
		test_support::wait_until_asleep_in(
			stopping, test_support::is_futex_wait, [&] { return bool(stopped); });
		blocked.release();
	});
	queue->stop();
	stopped = true;
	releaser.join();
	EXPECT_FALSE(is_open_descriptor(buffer_fd));
	EXPECT_EQ(to, std::vector<char>(10, 'z'));
	// Without blocking: a read the queue ran in spite of the stop took the bytes.
	ASSERT_EQ(fcntl(untouched[0], F_SETFL, O_NONBLOCK), 0);
	char left[10];
	EXPECT_EQ(::read(untouched[0], left, 10), 10);
	::close(untouched[0]);
	::close(untouched[1]);
	::close(blocked.fds[1]);
}

TEST_F(FileQueueTest, closes_through_the_queue)
{
	SystemFile other = open_for_reading(dir / "f");
	file_queue::close(other);
	// The close was posted and let go; a later wait runs after it.
	char to[1];
	file_queue::read_blocking(file, 0, to, 1);
	EXPECT_FALSE(is_open_descriptor(other._handle));
}

namespace {

// Several threads post, poll, wait for and cancel reads of one file at random. A finished read
// holds the file's bytes; a cancelled one keeps its marker bytes for good.
struct StressRead
{
	uint64_t position;
	std::vector<char> to;
	uint32_t id;
	bool cancelled = false;
};

void stress_thread(
	SystemFile file, const std::vector<char> &bytes, uint32_t seed, std::vector<StressRead> &done)
{
	std::mt19937 rng(seed);
	std::vector<StressRead> outstanding;
	auto finish = [&](size_t i, bool waited) {
		StressRead &r = outstanding[i];
		if (waited)
			file_queue::wait(r.id);
		uint64_t expected = std::min<uint64_t>(r.to.size(), bytes.size() - r.position);
		EXPECT_EQ(file_queue::read_result(r.id), int64_t(expected));
		EXPECT_EQ(memcmp(r.to.data(), bytes.data() + r.position, expected), 0);
		file_queue::free(r.id);
		done.push_back(std::move(r));
		outstanding.erase(outstanding.begin() + i);
	};
	for (int step = 0; step < 400; ++step) {
		uint32_t action = rng() % 6;
		if (action <= 1 || outstanding.empty()) {
			StressRead r;
			r.position = rng() % bytes.size();
			r.to.assign(1 + rng() % 8192, char(0x5a));
			r.id = file_queue::read(file, r.position, r.to.data(), uint32_t(r.to.size()));
			outstanding.push_back(std::move(r));
		} else if (action == 2) {
			size_t i = rng() % outstanding.size();
			if (file_queue::ready(outstanding[i].id))
				finish(i, false);
		} else if (action == 3) {
			finish(rng() % outstanding.size(), true);
		} else if (action == 4) {
			size_t i = rng() % outstanding.size();
			file_queue::free(outstanding[i].id);
			outstanding[i].cancelled = true;
			done.push_back(std::move(outstanding[i]));
			outstanding.erase(outstanding.begin() + long(i));
		} else {
			char one;
			uint64_t at = rng() % bytes.size();
			EXPECT_EQ(file_queue::read_blocking(file, at, &one, 1), 1);
			EXPECT_EQ(one, bytes[at]);
		}
	}
	while (!outstanding.empty())
		finish(0, true);
}

} // namespace

// Reads of one handle from several threads: each request sets the position and reads on the one
// worker, so they never interleave.
TEST_F(FileQueueTest, stress_of_reads_from_several_threads)
{
	const int thread_count = 4;
	std::vector<std::vector<StressRead>> done(thread_count);
	std::vector<std::thread> threads;
	for (int t = 0; t < thread_count; ++t)
		threads.emplace_back(stress_thread, file, std::cref(bytes), uint32_t(100 + t), std::ref(done[t]));
	for (std::thread &t : threads)
		t.join();
	queue->stop();
	size_t cancelled = 0;
	for (const std::vector<StressRead> &list : done) {
		for (const StressRead &r : list) {
			if (!r.cancelled)
				continue;
			++cancelled;
			EXPECT_EQ(r.to, std::vector<char>(r.to.size(), char(0x5a)));
		}
	}
	EXPECT_GT(cancelled, 0u);
}

TEST(FileQueue, init_and_shutdown_twice_with_work_in_flight)
{
	memory_globals::init();
	{
		ScratchFolder dir;
		std::vector<char> bytes = random_bytes(100000, 22);
		write_file(dir / "f", bytes);
		SystemAllocator a;
		for (int round = 0; round < 2; ++round) {
			RunningFileQueue queue;
			EXPECT_TRUE(file_queue::exists());
			for (int i = 0; i < 20; ++i) {
				FileInputBuffer in(open_for_reading(dir / "f"), a, true);
				in.ensure(1);
				EXPECT_EQ(in.cursor()[0], bytes[0]);
				in.flush(0);
			}
			queue.stop();
			EXPECT_FALSE(file_queue::exists());
		}
	}
	memory_globals::shutdown();
}

TEST(FileQueue, without_a_queue_read_blocking_and_close_act_directly)
{
	ScratchFolder dir;
	std::vector<char> bytes = random_bytes(1000, 23);
	write_file(dir / "f", bytes);
	SystemFile file = open_for_reading(dir / "f");
	char to[100];
	EXPECT_EQ(file_queue::read_blocking(file, 900, to, 100), 100);
	EXPECT_EQ(memcmp(to, bytes.data() + 900, 100), 0);
	int fd = file._handle;
	file_queue::close(file);
	EXPECT_FALSE(is_open_descriptor(fd));
}

namespace {

std::string queue_assertion(const std::string &message, const char *condition)
{
	return library_assertion_pattern(message, condition, "file_queue.cpp");
}

} // namespace

using FileQueueAbsentDeathTest = MemoryGlobalsTest;

TEST_F(FileQueueAbsentDeathTest, calls_that_need_the_queue_are_fatal_without_one)
{
	SystemFile file;
	char to[1];
	FileSystem filesystem("");
	FileSystem *fs = &filesystem;
	std::string no_queue = queue_assertion("Assertion failed", "_global_file_queue");
	EXPECT_EXIT(file_queue::read(file, 0, to, 1), testing::ExitedWithCode(1), no_queue);
	EXPECT_EXIT(file_queue::ready(0), testing::ExitedWithCode(1), no_queue);
	EXPECT_EXIT(file_queue::wait(0), testing::ExitedWithCode(1), no_queue);
	EXPECT_EXIT(file_queue::free(0), testing::ExitedWithCode(1), no_queue);
	EXPECT_EXIT(file_queue::open_input(*fs, "f"), testing::ExitedWithCode(1), no_queue);
	EXPECT_EXIT(file_queue::open_input_result(0), testing::ExitedWithCode(1), no_queue);
}

using FileQueueMisuseDeathTest = FileQueueTest;

TEST_F(FileQueueMisuseDeathTest, misuse_is_fatal)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	ThreadManager *tm = thread_manager();
	EXPECT_EXIT(file_queue::init(memory_globals::default_allocator(), *tm), testing::ExitedWithCode(1),
		queue_assertion("Assertion failed", "_global_file_queue == nullptr"));
	EXPECT_EXIT(file_queue::ready(99), testing::ExitedWithCode(1),
		queue_assertion("Internal error: request not found", nullptr));

	FileSystem fs(dir.path().c_str());
	std::string name(255, 'n');
	EXPECT_EXIT(file_queue::open_input(fs, name.c_str()), testing::ExitedWithCode(1),
		queue_assertion(
			"Assertion failed", "strlen32(file) + 1 < OpenInputRequestData::MAX_FILENAME_LENGTH"));

	BlockedWorker blocked;
	EXPECT_EXIT(file_queue::open_input_result(blocked.id), testing::ExitedWithCode(1),
		queue_assertion("Assertion failed", "r.ready"));
	EXPECT_EXIT(
		{
			file_queue::free(blocked.id);
			file_queue::free(blocked.id);
		},
		testing::ExitedWithCode(1), queue_assertion("Assertion failed", "!r.cancelled"));
	EXPECT_EXIT(
		{
			blocked.release();
			file_queue::wait(blocked.id);
			queue->stop();
		},
		testing::ExitedWithCode(1), queue_assertion("Assertion failed", "r.cancelled"));
	blocked.release();
	file_queue::wait(blocked.id);
	file_queue::free(blocked.id);
	::close(blocked.fds[1]);
}

TEST(FileQueueShutdownDeathTest, shutdown_without_a_queue_is_fatal)
{
	SystemAllocator a;
	EXPECT_EXIT(file_queue::shutdown(a), testing::ExitedWithCode(1),
		queue_assertion("Assertion failed", "_global_file_queue != nullptr"));
}
