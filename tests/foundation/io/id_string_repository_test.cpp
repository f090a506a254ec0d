/*
 * Checks that an installed repository records the text of each id string made, zero-terminated, in
 * a file that later repositories read back. The tests make ids for this effect, then close or
 * destroy the repository and compare the file's bytes. The installed pointer is global, so the
 * helpers set it on creation and clear it before freeing.
 */
#include "foundation/collection/id_string.h"
#include "foundation/collection/id_string_repository.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory.h"

#include "support/memory_globals_fixture.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

using namespace gorvane;
using namespace gorvane_test;
using namespace test_support;

namespace {

class Repository : public MemoryGlobalsTest
{
protected:
	void TearDown() override
	{
		idstring::set_repository(nullptr);
		// The pointer is cleared before the base class takes down the memory globals, so nothing
		// can reach a repository after them.
		MemoryGlobalsTest::TearDown();
	}
	std::string contents(const std::string &name)
	{
		std::vector<char> bytes = read_file(dir / name);
		return std::string(bytes.begin(), bytes.end());
	}
	IdStringRepository *make(FileSystem &fs)
	{
		IdStringRepository *r =
			idstring::make_respository(fs, "strings.txt", memory_globals::default_allocator());
		idstring::set_repository(r);
		return r;
	}
	void destroy(IdStringRepository *r)
	{
		// Uninstalled before it is freed, or the next id string made would use a dead repository.
		idstring::set_repository(nullptr);
		idstring::destroy_repository(r);
	}
	ScratchFolder dir;
};

} // namespace

TEST_F(Repository, records_each_text_once_across_runs)
{
	FileSystem fs(dir.path().c_str());
	IdStringRepository *r = make(fs);
	IdString64 a("abc");
	IdString32 b("abc");
	// The 32-bit id is the upper half of the 64-bit one: 0x1122334455667788 would give 0x11223344.
	// Both kinds share one record of `abc`.
	EXPECT_EQ(uint64_t(b.id()), a.id() >> 32);
	IdString64 c("de");
	r->close();
	// The length is given because the text holds zeros, at which a plain literal would be cut off:
	// 4 + 3 = 7 bytes.
	EXPECT_EQ(contents("strings.txt"), std::string("abc\0de\0", 7));
	destroy(r);

	// The second repository loads the old file, so `abc` is known and just `f` with its zero is
	// added, making 9 bytes.
	r = make(fs);
	IdString64 again("abc");
	IdString64 fresh("f");
	destroy(r);
	EXPECT_EQ(contents("strings.txt"), std::string("abc\0de\0f\0", 9));
}

TEST_F(Repository, a_last_text_without_its_zero_is_appended_again)
{
	// `cd` lacks its zero, so it does not count as recorded. It is added whole behind the
	// unfinished bytes, which stay: 3 + 2 + 3 = 8.
	write_file(dir / "strings.txt", {'a', 'b', 0, 'c', 'd'});
	FileSystem fs(dir.path().c_str());
	IdStringRepository *r = make(fs);
	IdString64 ab("ab");
	IdString64 cd("cd");
	destroy(r);
	EXPECT_EQ(contents("strings.txt"), std::string("ab\0cdcd\0", 8));
}

TEST_F(Repository, without_a_repository_nothing_is_recorded)
{
	FileSystem fs(dir.path().c_str());
	IdString64 x("nothing");
	EXPECT_FALSE(file_exists(dir / "strings.txt"));
}

TEST_F(Repository, flush_copies_the_file_to_the_target)
{
	FileSystem fs(dir.path().c_str());
	FileSystem target((dir / "target").c_str());
	target.make_directory("");
	IdStringRepository *r = make(fs);
	IdString64 x("xyz");
	// The repository is still open here, so the flush has to bring `xyz` to disk before copying.
	r->flush(target);
	EXPECT_EQ(contents("target/strings.txt"), std::string("xyz\0", 4));
	destroy(r);

	FileSystem empty((dir / "target/empty").c_str());
	empty.make_directory("");
	IdStringRepository *nothing =
		idstring::make_respository(empty, "strings.txt", memory_globals::default_allocator());
	// Nothing was recorded here, so the copy fails and the assertion ends the child process; the
	// parent still has to destroy its repository.
	EXPECT_EXIT(nothing->flush(target), ::testing::ExitedWithCode(1), "Assertion failed `copied`");
	idstring::destroy_repository(nothing);
}
