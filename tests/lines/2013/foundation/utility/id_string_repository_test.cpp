/*
 * Drives a repository that appends each newly seen text, with its zero, to a file and remembers
 * the text's id. Texts come in through add, or through the id constructors once the repository is
 * set as the process-wide one. The file is opened by the first unknown text and closed again by
 * flush, and destroying the repository writes what is still buffered. Complete entries already in
 * the file when the repository is made count as known.
 */
#include "foundation/utility/id_string_repository.h"

#include "foundation/error/error.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/profiler_names.h"
#include "foundation/utility/murmur_hash.h"

#include "client_ending_short.h"
#include "memory_globals_scope.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace gorvane;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

class IdStringRepository2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	void TearDown() override
	{
		// Cleared while the fixture still exists, so that an id built later cannot reach a
		// repository whose allocator is gone.
		idstring::set_repository(nullptr);
		ThrowingAssertions::TearDown();
	}
	std::string file() const { return folder / "strings.txt"; }
	std::string on_disk() const
	{
		return test_support::file_exists(file()) ? test_support::read_text(file()) : std::string("<none>");
	}
	IdStringRepository *make()
	{
		// This file system ends with the call, yet the repositories made here open their file
		// later, at the first new text.
		const FileSystem fs("");
		return idstring::make_respository(fs, file().c_str(), a);
	}
	// The hash runs over the text without its zero and with seed 0, as in the id constructors, so
	// ids made here match theirs.
	static uint64_t id_of(const char *text) { return murmur_hash_64(text, uint32_t(std::strlen(text)), 0); }

	test_support::ScratchFolder folder;
	CountingAllocator a;
};

using namespace std::string_literals;

} // namespace

TEST_F(IdStringRepository2013, each_text_enters_the_file_once_in_first_seen_order)
{
	IdStringRepository *r = make();
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(on_disk(), "<none>") << "making a repository makes no file";
	// The second "unit" and "camera" are dropped, while the empty text counts as a text of its
	// own.
	for (const char *text : {"unit", "camera", "unit", "", "camera", "light"})
		r->add(text, id_of(text));
	EXPECT_TRUE(r->is_open());
	r->flush();
	EXPECT_FALSE(r->is_open());
	// The s suffix keeps the zeros inside the literal. Of the two zeros in a row, the first ends
	// "camera" and the second is the whole entry of the empty text.
	EXPECT_EQ(on_disk(), "unit\0camera\0\0light\0"s);
	idstring::destroy_repository(r);
	EXPECT_EQ(a.live(), 0u);
}

TEST_F(IdStringRepository2013, an_existing_file_is_known_and_a_text_without_its_zero_is_written_again)
{
	// "tail" has no zero after it, so it is not taken as an entry and its id stays unknown.
	test_support::write_text(file(), "unit\0camera\0tail"s);
	IdStringRepository *r = make();
	EXPECT_EQ(r->known_count(), 2u);
	// This constructor takes the id as given instead of hashing, so knows is asked about exactly
	// that number.
	EXPECT_TRUE(r->knows(IdString64("", id_of("camera"))));
	EXPECT_FALSE(r->knows(IdString64("", id_of("tail"))));
	r->add("camera", id_of("camera"));
	r->add("unit", id_of("unit"));
	EXPECT_FALSE(r->is_open()) << "known texts open nothing";
	// The new entry goes right behind the unfinished bytes, so the file then reads "tailtail" up
	// to the next zero.
	r->add("tail", id_of("tail"));
	r->add("new", id_of("new"));
	idstring::destroy_repository(r);
	EXPECT_EQ(on_disk(),
		"unit\0camera\0tail"
		"tail\0new\0"s);
}

TEST_F(IdStringRepository2013, a_flush_then_a_new_text_appends)
{
	IdStringRepository *r = make();
	r->add("first", id_of("first"));
	r->flush();
	// A second flush with nothing open must leave the file as it is.
	r->flush();
	EXPECT_EQ(on_disk(), "first\0"s);
	// The file is opened a second time here and must be extended, not started afresh.
	r->add("second", id_of("second"));
	r->flush();
	EXPECT_EQ(on_disk(), "first\0second\0"s);
	idstring::destroy_repository(r);
}

TEST_F(IdStringRepository2013, the_process_wide_repository_records_the_id_constructors)
{
	IdStringRepository *r = make();
	// The repository exists but is not yet set, so this text is not recorded.
	IdString64("before");
	idstring::set_repository(r);
	EXPECT_EQ(idstring::repository(), r);
	IdString64("sixty-four");
	const IdString32 short_id("thirty-two");
	// This constructor reports to the repository too. Its id is already known, so no empty entry
	// turns up in the file check at the end.
	EXPECT_TRUE(r->knows(IdString64("", id_of("thirty-two")))) << "the full 64-bit id is recorded";
	EXPECT_EQ(short_id.id(), uint32_t(id_of("thirty-two") >> 32));
	// Only the hashed bytes are recorded, so the file translates the id back.
	IdString64(3, "abcdef");
	IdString32(2, "pqrs");
	const std::string long_text(400, 'x');
	// Only 300 of the 400 characters are hashed, and exactly those 300 are expected in the file.
	IdString64(300, long_text.c_str());
	IdString64("given", 42);
	EXPECT_TRUE(r->knows(IdString64("", 42)));
	idstring::destroy_repository(r);
	EXPECT_EQ(idstring::repository(), nullptr) << "destroying the set repository clears it";
	IdString64("after");
	EXPECT_EQ(on_disk(), "sixty-four\0thirty-two\0abc\0pq\0"s + std::string(300, 'x') + "\0given\0"s);
}

TEST_F(IdStringRepository2013, a_failed_assertion_flushes_what_the_repository_holds)
{
	IdStringRepository *r = make();
	idstring::set_repository(r);
	IdString64("pending");
	EXPECT_EQ(on_disk(), "") << "the text is still buffered";
	// No flush is called in this test. Reporting the assertion must itself write out and close the
	// process-wide repository, so that the texts are on disk if the process stops there.
	EXPECT_NE(assertion_text([] { error::report_assert(__LINE__, __FILE__, "boom"); }), "");
	EXPECT_EQ(on_disk(), "pending\0"s);
	EXPECT_FALSE(r->is_open());
	idstring::destroy_repository(r);
}

TEST_F(IdStringRepository2013, a_file_that_cannot_be_made_loses_no_text)
{
	// The folder "later" does not exist yet, so opening the file fails at the first add.
	const std::string missing = folder / "later/strings.txt";
	const FileSystem fs("");
	IdStringRepository *r = idstring::make_respository(fs, missing.c_str(), a);
	r->add("kept", id_of("kept"));
	EXPECT_FALSE(r->is_open());
	// The id may be remembered only once its text can be written; otherwise the second add would
	// skip it and the text would be lost.
	EXPECT_FALSE(r->knows(IdString64("", id_of("kept"))));
	test_support::make_folder(folder / "later");
	r->add("kept", id_of("kept"));
	idstring::destroy_repository(r);
	EXPECT_EQ(test_support::read_text(missing), "kept\0"s);
}

TEST_F(IdStringRepository2013, an_allocator_without_memory_makes_none)
{
	struct Empty : Allocator
	{
		Empty() : Allocator(nullptr) {}
		// With no memory to build in, making a repository must give null instead of constructing
		// at a null address.
		void *allocate(uint32_t, uint32_t) override { return nullptr; }
		void deallocate(void *) override {}
	} empty;
	const FileSystem fs("");
	EXPECT_EQ(idstring::make_respository(fs, file().c_str(), empty), nullptr);
}

TEST_F(IdStringRepository2013, making_one_is_a_profiler_scope_on_a_recording_thread)
{
	test_support::write_text(file(), "unit\0"s);
	Profiler profiler(a, nullptr);
	profiler::acquire_thread_profiler(a, &profiler);
	IdStringRepository *r = make();
	// Released before the repository is used or destroyed, so the two events can come only from
	// making it: a BEGIN and an END with the same name.
	profiler::release_thread_profiler(a);
	EXPECT_EQ(profiler.event_count(), 2u);
	for (uint32_t i = 0; i < profiler.event_count(); ++i) {
		EXPECT_EQ(profiler.event(i).kind, i == 0 ? uint32_t(BEGIN) : uint32_t(END));
		EXPECT_STREQ(profiler_names::text(profiler.event(i).name), "idstring::make_respository");
	}
	EXPECT_TRUE(r->knows(IdString64("", id_of("unit"))));
	idstring::destroy_repository(r);
	profiler.clear();
}

namespace {

// The bytes of a remote file whose server fails after the first 12: two whole entries and a part.
constexpr char ENTRIES[] = "alpha\0beta\0ga";

} // namespace

// A file whose bytes stop coming teaches the complete entries that came, and no more.
TEST_F(IdStringRepository2013, a_file_that_ends_short_teaches_the_entries_that_came)
{
	// "alpha" and its zero take 6 bytes, "beta" and its zero 5, so the twelfth byte is the g of
	// the third entry.
	const foundation_2013_test::ClientEndingShort<ENTRIES, 12> client;
	const FileSystem remote = client.remote();
	{
		IdStringRepository r(remote, "strings.txt", a);
		EXPECT_EQ(r.known_count(), 2u);
		IdString64 alpha, beta, g;
		// The ids are put in directly, so no text passes through an id constructor.
		alpha._id = id_of("alpha");
		beta._id = id_of("beta");
		g._id = id_of("g");
		EXPECT_TRUE(r.knows(alpha));
		EXPECT_TRUE(r.knows(beta));
		EXPECT_FALSE(r.knows(g));
	}
}
