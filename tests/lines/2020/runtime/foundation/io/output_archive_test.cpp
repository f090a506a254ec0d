/*
 * Checks that OutputArchive passes bytes through to the shared OutputBuffer below it and how the
 * two share ownership. The file is complete once the last reference to the buffer is released, so
 * the tests read it back after both the archive and the local pointers have let go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/file_system.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "io_fixture.h"

using gorvane::FileSystem;
using gorvane::OutputArchive;
using gorvane::OutputBuffer;
using gorvane::SharedPtr;

namespace gorvane_test {
namespace {

typedef IoTest OutputArchiveTest;

// The archive writes exactly the bytes given, in call order, and its release completes the file.
TEST_F(OutputArchiveTest, WritesTheBytesUnchangedAndCompletesTheFileOnRelease)
{
	const std::vector<char> big = test_support::random_bytes(70000, 3);
	const struct
	{
		std::vector<std::vector<char>> writes;
	} cases[] = {
		{{}},
		{{{}}},
		{{{'a', 'b', 'c'}}},
		{{{'\0', '\n'}, {}, {'\xff', 'x'}}},
		{{big, {'z'}}},
	};
	gorvane::Allocator &a = gorvane::memory_globals::default_allocator();
	FileSystem fs("");
	const std::string path = _folder / "scene.kvx";
	for (const auto &c : cases) {
		std::vector<char> expected;
		{
			auto out = fs.open_output(path.c_str(), a, false, false);
			ASSERT_TRUE(out.is_some()) << out.error();
			OutputArchive archive(out.value(), a);
			out.value().release(); // the archive holds the only reference
			for (const std::vector<char> &w : c.writes) {
				archive.write(w.data(), uint32_t(w.size()));
				expected.insert(expected.end(), w.begin(), w.end());
			}
		}
		EXPECT_EQ(test_support::read_file(path), expected) << c.writes.size();
	}
}

TEST_F(OutputArchiveTest, NullHasIdZeroAndTheBufferOutlivesTheArchiveWhileShared)
{
	gorvane::Allocator &a = gorvane::memory_globals::default_allocator();
	FileSystem fs("");
	auto out = fs.open_output((_folder / "f").c_str(), a, false, false);
	ASSERT_TRUE(out.is_some()) << out.error();
	SharedPtr<OutputBuffer> buffer = out.value();
	{
		OutputArchive archive(buffer, a);
		const auto &ids = archive.pointer_ids();
		ASSERT_EQ(ids.size(), 1u);
		ASSERT_NE(ids.find(nullptr), gorvane::hash_table::NOT_FOUND);
		EXPECT_EQ(ids.node(ids.find(nullptr)).value, 0u);
		// The references are those held by out, by buffer and by the archive.
		EXPECT_EQ(buffer.count(), 3u);
		archive.write("ab", 2);
	}
	EXPECT_EQ(buffer.count(), 2u);
	// The archive is gone, but the buffer still takes bytes, and they land behind the "ab" written
	// through the archive.
	buffer->write("c", 1);
	// Both remaining references have to go before the file can be read back.
	buffer.release();
	out.value().release();
	EXPECT_EQ(test_support::read_file(_folder / "f"), (std::vector<char>{'a', 'b', 'c'}));
}

} // namespace
} // namespace gorvane_test
