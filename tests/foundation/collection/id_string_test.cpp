/*
 * Checks that ids are the 64-bit MurmurHash of their text with seed 0, the 32-bit kind being its
 * upper half, and how ids turn back into text. to_string returns pointers into a small ring of
 * buffers, so a result is valid just until the ring comes round. Hashed texts are also reported to
 * a repository when one is installed, which the tests replace with a recording object.
 */
#include "foundation/collection/id_string.h"

#include "foundation/collection/hash_function.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace gorvane {

// The repository module is not part of these tests; a recording stand-in takes its place.
class IdStringRepository
{
public:
	std::vector<std::pair<std::string, uint64_t>> records;
	int closes = 0;
};

namespace {

// Copies by length because the text may be a slice without a terminator.
void record_into(IdStringRepository &r, const char *s, unsigned length, uint64_t id)
{
	r.records.emplace_back(std::string(s, length), id);
}
void close_repository(IdStringRepository &r) { ++r.closes; }

struct InstalledRepository
{
	IdStringRepository repository;
	InstalledRepository()
	{
		idstring::set_repository_functions(record_into, close_repository);
		idstring::set_repository(&repository);
	}
	// Uninstalls the object before it goes away, so that ids hashed by later tests do not record
	// into a dead repository. The functions stay set.
	~InstalledRepository() { idstring::set_repository(nullptr); }
};

TEST(IdString, ids_are_murmur_hash_64_and_its_upper_half)
{
	EXPECT_EQ(0x130f0b57b180ac33ull, IdString64("-- all requests --").id());
	for (const char *s : {"", "abc", "POSITION", "a much longer text than eight bytes"}) {
		uint64_t h = murmur_hash_64(s, int32_t(strlen(s)), 0);
		EXPECT_EQ(h, IdString64(s).id()) << s;
		EXPECT_EQ(uint32_t(h >> 32), IdString32(s).id()) << s;
		EXPECT_EQ(uint32_t(h >> 32), murmur_hash_id32(s, unsigned(strlen(s)), 0)) << s;
	}
	EXPECT_EQ(IdString64("abc"), IdString64(3, "abcdef"));
	EXPECT_EQ(IdString32("abc"), IdString32(3, "abcdef"));
}

TEST(IdString, texts)
{
	EXPECT_STREQ("#ID[000012ab]", IdString32(uint32_t(0x12ab)).to_string());
	// The 32-bit id is padded to the 16 digits of a 64-bit one, with zeros in front.
	EXPECT_STREQ("#ID[0000000012345678]", IdString32(uint32_t(0x12345678)).to_string64());
	EXPECT_STREQ("#ID[130f0b57b180ac33]", IdString64("-- all requests --").to_string());
}

TEST(IdString, text_rings_wrap)
{
	const char *first32 = IdString32(uint32_t(1)).to_string();
	// A copy of the characters, since the buffer behind first32 is about to be reused. The checks
	// against first32 itself compare addresses.
	std::string kept = first32;
	for (uint32_t i = 2; i <= 13; ++i)
		EXPECT_NE(first32, IdString32(i).to_string());
	EXPECT_EQ(kept, first32);
	// Thirteen results had separate buffers; the fourteenth takes the first one again, which now
	// reads 0000000e for id 14. The 64-bit ring below wraps after eight.
	EXPECT_EQ(first32, IdString32(uint32_t(14)).to_string());
	EXPECT_STREQ("#ID[0000000e]", first32);

	const char *first64 = IdString64(uint64_t(1)).to_string();
	for (uint64_t i = 2; i <= 8; ++i)
		EXPECT_NE(first64, IdString64(i).to_string());
	EXPECT_EQ(first64, IdString64(uint64_t(9)).to_string());
}

TEST(IdString, preimages_hash_back_to_the_id)
{
	std::mt19937_64 rng(119);
	for (int i = 0; i < 200; ++i) {
		IdString64 id(rng());
		// Room for the 16 characters of a preimage and its terminator. The first seven are the
		// fixed prefix, which leaves nine to steer the hash.
		char out[17];
		id.preimage(out);
		EXPECT_EQ(0, memcmp(out, "#IDPRE_", 7));
		EXPECT_EQ(16u, strlen(out));
		EXPECT_EQ(id, IdString64(16, out));

		IdString32 id32{uint32_t(rng())};
		id32.preimage(out);
		EXPECT_EQ(id32, IdString32(16, out));
	}
}

TEST(IdStringDeathTest, a_static_id_must_match_its_text)
{
	EXPECT_EXIT(IdString64("abc", uint64_t(1)), testing::ExitedWithCode(1), "Bad static idstring `abc`");
	EXPECT_EXIT(IdString32("abc", uint32_t(1)), testing::ExitedWithCode(1), "Bad static idstring `abc`");
}

TEST(IdString, texts_reach_the_installed_repository)
{
	// Hashed before a repository is installed, so it must not show up in the records below.
	IdString64("none installed");
	const uint64_t xyz = murmur_hash_64("xyz", 3, 0), xy = murmur_hash_64("xy", 2, 0);
	InstalledRepository installed;
	uint64_t abc = IdString64("abc").id();
	IdString32("abc");
	IdString64("abc", abc);
	// The 32-bit kind is also recorded with the full 64-bit id, which is why the expected list
	// holds the same abc entry four times.
	IdString32("abc", uint32_t(abc >> 32));
	// Exactly the bytes that were hashed, also for a slice of a longer, unterminated text.
	const char slice[] = {'x', 'y', 'z', 'w'};
	IdString64(3, slice);
	IdString32(2, slice);
	std::vector<std::pair<std::string, uint64_t>> expected = {
		{"abc", abc}, {"abc", abc}, {"abc", abc}, {"abc", abc}, {"xyz", xyz}, {"xy", xy}};
	EXPECT_EQ(expected, installed.repository.records);
	idstring::close_repository();
	EXPECT_EQ(1, installed.repository.closes);
}

} // namespace
} // namespace gorvane
