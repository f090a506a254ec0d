/*
 * Checks the input and output archives, which are thin layers over shared buffers, and the helper
 * that copies an output into one block. Output archives over the same buffer write at its common
 * position, while each input archive remembers its own place and goes back to it before reading.
 * Output archives also number pointers, with null as 0. Data comes from scratch files or from a
 * memory output that the fixture reads back.
 */
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include "foundation/collection/buffer.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory.h"

#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace gorvane;
using namespace gorvane_test;
using namespace test_support;

namespace {

class Archive : public MemoryGlobalsTest
{
protected:
	Allocator &a() { return memory_globals::default_allocator(); }
	SharedPtr<OutputBuffer> memory_output()
	{
		// The first a() provides the memory for the object, the second is its constructor's
		// argument. The shared pointer needs the same allocator to free the object.
		return SharedPtr<OutputBuffer>(new_object<MemoryOutputBuffer>(a(), a()), a());
	}
	SharedPtr<InputBuffer> file_input(const std::string &path)
	{
		int fd = ::open(path.c_str(), O_RDONLY);
		struct stat st;
		fstat(fd, &st);
		return SharedPtr<InputBuffer>(
			new_object<FileInputBuffer>(a(), SystemFile(fd, st.st_size), a(), false), a());
	}
	std::string collected(const SharedPtr<OutputBuffer> &out)
	{
		// The cast holds only for buffers made by memory_output().
		MemoryOutputBuffer &m = static_cast<MemoryOutputBuffer &>(*out);
		m.flush();
		return std::string(m.data().begin(), m.data().size());
	}
};

} // namespace

TEST_F(Archive, pointer_ids_start_with_null_and_registered_pointers_keep_theirs)
{
	OutputArchive archive(memory_output());
	int p = 0, q = 0, r = 0;
	EXPECT_EQ(archive.pointer_id(nullptr), 0u);
	EXPECT_EQ(archive.register_pointer(&p), 1u);
	EXPECT_EQ(archive.register_pointer(&q), 2u);
	// Registering a known pointer returns its old id and uses up no number, so the next new one
	// gets 3.
	EXPECT_EQ(archive.register_pointer(&p), 1u);
	EXPECT_EQ(archive.register_pointer(&r), 3u) << "no id is handed out twice";
	EXPECT_EQ(archive.pointer_id(&q), 2u);

	// A default-constructed archive has no ids, not even the one for null; the assignment below
	// brings over the whole table.
	OutputArchive empty;
	EXPECT_EQ(empty._pointer_ids.size(), 0u);
	empty = archive;
	EXPECT_EQ(empty.pointer_id(&r), 3u);
}

TEST_F(Archive, two_archives_over_one_buffer_write_in_call_order)
{
	SharedPtr<OutputBuffer> out = memory_output();
	OutputArchive first(out), second(out);
	first.write("ab", 2);
	second.write("cd", 2);
	first.write("", 0);
	first.write("e", 1);
	EXPECT_EQ(collected(out), "abcde");
}

TEST_F(Archive, input_archives_find_their_place_again_after_another_reader_moved_the_buffer)
{
	ScratchFolder dir;
	write_file(dir / "f", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
	SharedPtr<InputBuffer> in = file_input(dir / "f");
	InputArchive archive(in), other(in);
	EXPECT_EQ(archive.size(), 10u);
	char got[5] = {};
	archive.read(got, 4);
	EXPECT_STREQ(got, "0123");
	other.read(got, 2);
	// Reading `01` from the start leaves `23` from the earlier read behind it. Had `other` gone on
	// from position 4, the text would be `4523`.
	EXPECT_STREQ(got, "0123") << "other starts at 0 too";
	// Moves the shared buffer behind the archive's back. Having read 4 bytes, the archive must
	// return to position 4 and not go on from 9.
	in->set_position(9);
	archive.read(got, 4);
	EXPECT_STREQ(got, "4567");
}

TEST_F(Archive, zero_byte_read_of_an_empty_stream)
{
	ScratchFolder dir;
	write_file(dir / "empty", {});
	InputArchive archive(file_input(dir / "empty"));
	// A null target is accepted here because no byte is written to it.
	archive.read(nullptr, 0);
	EXPECT_EQ(archive.size(), 0u);
}

TEST_F(Archive, reading_more_than_the_stream_is_an_assertion)
{
	ScratchFolder dir;
	write_file(dir / "f", {'a', 'b'});
	InputArchive archive(file_input(dir / "f"));
	char got[3];
	EXPECT_EXIT(archive.read(got, 3), ::testing::ExitedWithCode(1),
		"Trying to read more than the FileInputBuffer contains: the file is likely truncated\\.");
	// Leaves one of the two bytes, so the request for 2 below fails on a different check with its
	// own text.
	archive.read(got, 1);
	EXPECT_EXIT(
		archive.read(got, 2), ::testing::ExitedWithCode(1), "Assertion failed `available\\(\\) >= ensure`");
}

// After a move back the output holds more bytes than its position; the block holds the position's
// worth. The bytes past the block must stay as they were.
TEST_F(Archive, buffer_from_output_after_a_move_back_copies_up_to_the_position)
{
	struct Guarded : Allocator
	{
		char block[64];
		AllocationResult alloc(uint64_t size, uint32_t) override
		{
			// Paints the whole block and not just the requested size, so that any byte written
			// past the copy can be seen.
			memset(block, '#', sizeof block);
			return AllocationResult(block, size);
		}
		uint64_t dealloc(void *) override { return 0; }
		uint64_t allocated_size(void *) override { return 0; }
	} guarded;
	MemoryOutputBuffer out(a());
	out.write("a long first text", 17);
	// Only the position goes back; the 17 bytes stay. After `short` the position is 5, and the
	// copy must follow that and not the 17.
	out.set_position(0);
	out.write("short", 5);
	Buffer b = buffer::from_output(guarded, out);
	EXPECT_EQ(std::string(b.data, b.len), "short");
	EXPECT_EQ(std::string(guarded.block + 5, 59), std::string(59, '#'));
}

TEST_F(Archive, buffer_from_output_equals_copy_to)
{
	MemoryOutputBuffer out(a());
	out.write("hello", 5);
	// Direct writing takes three steps: ensure() makes room, the byte goes to the cursor, and
	// produce() counts it as written.
	out.ensure(1);
	*out.cursor() = '!';
	out.produce(1);
	Buffer b = buffer::from_output(a(), out);
	EXPECT_EQ(std::string(b.data, b.len), "hello!");
	// The block from from_output belongs to the caller, who frees it with the allocator passed in.
	a().deallocate(b.data);
}
