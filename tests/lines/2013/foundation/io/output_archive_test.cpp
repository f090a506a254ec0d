/*
 * Checks how an OutputArchive numbers pointers and shares its buffer, using a 16-byte buffer in
 * memory whose flush does nothing.
 */
#include "foundation/io/output_archive.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

class Memory : public OutputBuffer
{
public:
	Memory() : OutputBuffer(sizeof _bytes) { reset(_bytes, sizeof _bytes, 0); }
	void flush() override {}

private:
	uint8_t _bytes[16];
};

class OutputArchive2013 : public foundation_2013_test::WithMemoryGlobals
{};

} // namespace

TEST_F(OutputArchive2013, pointers_get_dense_ids_and_a_known_one_keeps_its_own)
{
	CountingAllocator a;
	SharedPtr<OutputBuffer> buffer(new_object<Memory>(a), a);
	{
		OutputArchive archive(buffer);
		// Null holds id 0 from the start, so a fresh archive already counts one pointer and p gets
		// 1.
		EXPECT_EQ(archive.pointer_count(), 1u);
		EXPECT_EQ(archive.register_pointer(nullptr), 0u);
		int p = 0, q = 0, r = 0;
		EXPECT_EQ(archive.register_pointer(&p), 1u);
		EXPECT_EQ(archive.register_pointer(&q), 2u);
		EXPECT_EQ(archive.register_pointer(&p), 1u);
		EXPECT_EQ(archive.register_pointer(&r), 3u);
		EXPECT_EQ(archive.pointer_count(), 4u);
		// The archive holds a second reference, dropped at the end of this scope; the buffer
		// outlives it and can still be written to.
		EXPECT_EQ(buffer.count(), 2u);
	}
	EXPECT_EQ(buffer.count(), 1u);
	buffer->write("abc", 3);
	EXPECT_EQ(buffer->position(), 3u);
}
