/*
 * Checks how a window over an array is trimmed, either to the bytes from a given stream offset on
 * or to the bytes not yet consumed. Ten letters sit at stream offsets 100 to 109, and after each
 * trim the window, the position and the array's size must agree.
 */
#include "foundation/io/array_window.h"
#include "foundation/memory/system_allocator.h"

#include <gtest/gtest.h>

#include <string>

namespace gorvane {
namespace {

// An InputBuffer over an array, as the file and file-client buffers keep theirs.
struct ArrayBuffer : InputBuffer
{
	explicit ArrayBuffer(Allocator &a) : InputBuffer(1000, 100), data(a)
	{
		const std::string bytes = "abcdefghij";
		data.resize(uint32_t(bytes.size()));
		bytes.copy(data.begin(), bytes.size());
		array_window::cover(*this, data, data.size());
	}
	void flush(uint32_t) override {}
	bool poll() override { return true; }
	std::string window() const { return std::string(cursor(), available()); }
	Array<char> data;
};

TEST(array_window, keeping_from_an_offset_keeps_only_bytes_after_the_first_and_before_the_end)
{
	const struct
	{
		// The first letter kept is at index offset - 100, so 103 starts at d. An offset outside
		// 101 to 109 keeps nothing, yet the position still becomes that offset.
		uint64_t offset;
		std::string kept;
	} cases[] = {
		{103, "defghij"},
		{109, "j"},
		{100, ""}, // the window's own start empties it, as the buffers always did
		{110, ""},
		{99, ""},
		{5000, ""},
	};
	for (const auto &c : cases) {
		SystemAllocator a;
		ArrayBuffer b(a);
		array_window::keep_from(b, b.data, c.offset);
		EXPECT_EQ(c.kept, b.window()) << c.offset;
		EXPECT_EQ(c.offset, b.position());
		EXPECT_EQ(c.kept.size(), b.data.size());
	}
}

TEST(array_window, dropping_what_was_consumed_moves_the_rest_to_the_front)
{
	SystemAllocator a;
	ArrayBuffer b(a);
	b.consume(4);
	array_window::drop_consumed(b, b.data);
	EXPECT_EQ("efghij", b.window());
	EXPECT_EQ(104u, b.position());
	EXPECT_EQ(b.data.begin(), b.cursor());
	b.consume(6);
	array_window::drop_consumed(b, b.data);
	EXPECT_EQ("", b.window());
	EXPECT_EQ(110u, b.position());
	EXPECT_EQ(0u, b.data.size());
}

} // namespace
} // namespace gorvane
