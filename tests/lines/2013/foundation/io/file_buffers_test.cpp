/*
 * Checks file input and output buffers against real files in a scratch folder. Output collects in
 * a window of 32768 bytes that goes to disk when full, and the rest follows when the last owner
 * releases the buffer. Input is read through ensure_available, cursor and consume, with or without
 * read-ahead, and can be repositioned. Asking for more than the file holds must assert and not
 * hand out old bytes.
 */
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/shared_ptr.h"

#include "memory_globals_scope.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

class FileBuffers2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	std::string file(const char *name) { return folder.path() + "/" + name; }
	// The size is taken from the open descriptor and handed to SystemFile, so later changes to the
	// file do not alter it. A failed open is recorded as a test failure, but the function carries
	// on.
	SystemFile open_file(const std::string &path, int flags, bool async = false)
	{
		const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
		EXPECT_GE(fd, 0) << path;
		struct stat st = {};
		::fstat(fd, &st);
		return SystemFile(fd, uint64_t(st.st_size), async);
	}
	static uint64_t disk_size(const std::string &path)
	{
		struct stat st = {};
		EXPECT_EQ(::stat(path.c_str(), &st), 0);
		return uint64_t(st.st_size);
	}
	// Reads the whole file through a buffer in uneven steps.
	std::vector<char> read_all(const std::string &path, bool async)
	{
		FileInputBuffer in(open_file(path, O_RDONLY, async), a);
		std::vector<char> bytes;
		uint32_t step = 1;
		while (in.position() < in.size()) {
			// Cut to what is left, as asking past the end would assert.
			const uint32_t n = uint32_t(std::min<uint64_t>(step, in.size() - in.position()));
			in.ensure_available(n);
			bytes.insert(bytes.end(), in.cursor(), in.cursor() + n);
			in.consume(n);
			// Gives 1, 8, 57, 400, 2801, 19608, 17257, 800, 5601, 39208 and so on, always within 1
			// to 40000. Steps such as 39208 are larger than the window, so requests that span
			// windows are covered too.
			step = step * 7 % 40000 + 1;
		}
		return bytes;
	}
	test_support::ScratchFolder folder;
	CountingAllocator a;
};

} // namespace

TEST_F(FileBuffers2013, writing_100000_bytes_leaves_1696_for_the_last_release)
{
	const std::string path = file("out.bin");
	const std::vector<char> bytes = test_support::random_bytes(100000, 1);
	SharedPtr<OutputBuffer> out(
		new_object<FileOutputBuffer>(a, open_file(path, O_WRONLY | O_CREAT | O_TRUNC), a), a);
	SharedPtr<OutputBuffer> copy(out);
	out->write(bytes.data(), 0);
	EXPECT_EQ(out->position(), 0u);
	out->write(bytes.data(), uint32_t(bytes.size()));
	// Three full windows make 98304 bytes; the other 1696 are still in memory, though position
	// already counts them.
	EXPECT_EQ(disk_size(path), 3u * 32768u);
	EXPECT_EQ(out->position(), 100000u);
	EXPECT_FALSE(out->failed());
	out.release();
	EXPECT_FALSE(out);
	// A second owner remains, so releasing the first writes nothing.
	EXPECT_EQ(disk_size(path), 3u * 32768u);
	EXPECT_EQ(copy.count(), 1u);
	copy.release();
	EXPECT_EQ(disk_size(path), 100000u);
	EXPECT_EQ(test_support::read_file(path), bytes);
	// Both the buffer object and its window came from this allocator.
	EXPECT_EQ(a.live(), 0u);
}

TEST_F(FileBuffers2013, a_refused_write_marks_the_buffer_failed)
{
	FileOutputBuffer out(open_file("/dev/full", O_WRONLY), a);
	// More than one window, so the device, which refuses writes for lack of space, is reached
	// before the buffer is destroyed.
	const std::vector<char> bytes(40000, 'x');
	out.write(bytes.data(), uint32_t(bytes.size()));
	EXPECT_TRUE(out.failed());
}

TEST_F(FileBuffers2013, synchronous_and_read_ahead_input_give_the_file_bytes)
{
	const std::string path = file("in.bin");
	const std::vector<char> bytes = test_support::random_bytes(200001, 2);
	test_support::write_file(path, bytes);
	EXPECT_EQ(read_all(path, false), bytes);
	EXPECT_EQ(read_all(path, true), bytes);
}

TEST_F(FileBuffers2013, set_position_reuses_bytes_after_the_window_start_and_seeks_otherwise)
{
	const std::string path = file("in.bin");
	const std::vector<char> bytes = test_support::random_bytes(100000, 3);
	test_support::write_file(path, bytes);
	FileInputBuffer in(open_file(path, O_RDONLY), a);
	in.ensure_available(100);
	in.set_position(1);
	// The first window holds 32768 bytes, and moving to 1 skips one of them without reading again.
	EXPECT_EQ(in.available(), 32767u);
	EXPECT_EQ(*in.cursor(), uint8_t(bytes[1]));
	in.set_position(1);
	// Repeating the same position keeps nothing: the bytes are dropped and a later ensure has to
	// read.
	EXPECT_EQ(in.available(), 0u);
	// Lies beyond the first window, so the file must be read from the new place.
	in.set_position(70000);
	in.ensure_available(10);
	EXPECT_EQ(in.position(), 70000u);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in.cursor()), 10), std::string(&bytes[70000], 10));
}

TEST_F(FileBuffers2013, what_the_file_cannot_give_is_an_assertion_never_stale_bytes)
{
	const std::string empty = file("empty");
	test_support::write_text(empty, "");
	FileInputBuffer in(open_file(empty, O_RDONLY), a);
	EXPECT_NE(foundation_2013_test::assertion_text([&] { in.ensure(1); }).find("available() >= ensure"),
		std::string::npos);

	// The file shrinks after it was opened: only the bytes still there are served.
	const std::string shrinking = file("shrinking");
	test_support::write_file(shrinking, std::vector<char>(1000, 'a'));
	FileInputBuffer cut(open_file(shrinking, O_RDONLY), a);
	// Must come after the open and before the first ensure: the buffer then believes in 1000 bytes
	// but can read only 500.
	ASSERT_EQ(::truncate(shrinking.c_str(), 500), 0);
	EXPECT_NE(foundation_2013_test::assertion_text([&] { cut.ensure(1000); }).find("available() >= ensure"),
		std::string::npos);
	EXPECT_EQ(cut.available(), 500u);
}

TEST_F(FileBuffers2013, an_input_buffer_without_seeking_says_so)
{
	// Overrides just ensure and poll, which leaves set_position to the base class.
	struct Fixed : InputBuffer
	{
		Fixed() : InputBuffer(0) {}
		void ensure(uint32_t) override {}
		bool poll() override { return true; }
	} fixed;
	EXPECT_EQ(
		foundation_2013_test::assertion_text([&] { fixed.set_position(3); }), "set_position() not supported");
	EXPECT_NE(foundation_2013_test::assertion_text([&] { fixed.consume(1); }).find("bytes <= available()"),
		std::string::npos);
}
