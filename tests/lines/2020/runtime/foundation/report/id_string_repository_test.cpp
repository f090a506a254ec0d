/*
 * Tests that an installed repository records the text of each IdString64 built from a string,
 * finds it again by id, and appends new texts to a file on flush unless it is memory-only. Install
 * and uninstall bound the recording, so where an id is constructed matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/collection/id_string.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/utility/id_string_repository.h"
#include "support/memory_globals_fixture.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

using gorvane::IdStringRepository;

namespace gorvane_test {
namespace {

typedef MemoryGlobals IdStringRepositoryTest;

TEST_F(IdStringRepositoryTest, RecordsOnceAppendsAndReopensAfterFlush)
{
	test_support::ScratchFolder folder;
	// The explicit length keeps the terminating zero, which separates the entries in the file.
	test_support::write_text(folder / "ids.bin", std::string("old\0", 4));
	{
		IdStringRepository repository(
			gorvane::memory_globals::default_allocator(), folder.path().c_str(), "ids.bin", false);
		repository.install();
		const gorvane::IdString64 a("alpha");
		gorvane::IdString64 again("alpha");
		repository.record(4, "different", a.id()); // the first text for an id wins
		const gorvane::IdString64 b("beta");
		repository.flush();
		EXPECT_EQ(test_support::read_text(folder / "ids.bin"), std::string("old\0alpha\0beta\0", 15));
		// A flush doesn't end recording or forget earlier ids: the next one appends gamma alone,
		// and beta isn't written twice.
		const gorvane::IdString64 c("gamma");
		gorvane::IdString64 b_again("beta");
		repository.flush();
		repository.uninstall();
		// Built after uninstall, so it is neither written nor found, though the repository still
		// answers for earlier ids.
		gorvane::IdString64 unrecorded("delta");
		EXPECT_EQ(test_support::read_text(folder / "ids.bin"), std::string("old\0alpha\0beta\0gamma\0", 21));
		EXPECT_STREQ(repository.lookup(a.id()), "alpha");
		// The 32-bit lookup takes the upper half of the id and returns the same stored pointer.
		EXPECT_EQ(repository.lookup32(uint32_t(c.id() >> 32)), repository.lookup(c.id()));
		EXPECT_EQ(repository.lookup(unrecorded.id()), nullptr);
		// The length comes first and cuts the text: three characters of "prefix" are kept as
		// "pre".
		repository.record(3, "prefix", 42);
		EXPECT_STREQ(repository.lookup(42), "pre");
	}
}

TEST_F(IdStringRepositoryTest, MemoryOnlyNeverMakesTheFile)
{
	test_support::ScratchFolder folder;
	IdStringRepository repository(
		gorvane::memory_globals::default_allocator(), folder.path().c_str(), "ids.bin", true);
	repository.install();
	const gorvane::IdString64 a("memory only");
	repository.flush();
	repository.uninstall();
	EXPECT_STREQ(repository.lookup(a.id()), "memory only");
	EXPECT_STREQ(repository.lookup32(uint32_t(a.id() >> 32)), "memory only");
	EXPECT_FALSE(test_support::file_exists(folder / "ids.bin"));
}

} // namespace
} // namespace gorvane_test
