/*
 * Pins ids to the 64-bit murmur hash with seed 0, the 32-bit id being its upper half, and checks
 * how ids are printed and reported. The texts from to_string live in a small ring of shared
 * buffers, so a caller must use or copy one before later calls come round to it. Constructors
 * given a text report it to the repository output while one is set.
 */
#include "foundation/utility/id_string.h"

#include "foundation/error/outputs.h"
#include "foundation/utility/murmur_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;

TEST(IdString2013, ids_are_murmur_64_and_its_upper_half)
{
	for (const char *text : {"", "unit", "-- all requests --", "a longer text than eight bytes"}) {
		const uint64_t hash = murmur_hash_64(text, uint32_t(std::strlen(text)), 0);
		EXPECT_EQ(IdString64(text).id(), hash) << text;
		EXPECT_EQ(IdString32(text).id(), uint32_t(hash >> 32)) << text;
		// Held to the text's length, so that "" hashes no bytes instead of reading past its end.
		const uint32_t prefix = std::strlen(text) < 3 ? uint32_t(std::strlen(text)) : 3;
		EXPECT_EQ(IdString64(prefix, text).id(), murmur_hash_64(text, prefix, 0)) << text;
		EXPECT_EQ(IdString32(prefix, text).id(), uint32_t(murmur_hash_64(text, prefix, 0) >> 32)) << text;
	}
	EXPECT_EQ(IdString64("-- all requests --").id(), 0x130f0b57b180ac33ull);
}

TEST(IdString2013, texts_and_preimage)
{
	EXPECT_STREQ(IdString64("", 0x130f0b57b180ac33ull).to_string(), "#ID[130f0b57b180ac33]");
	EXPECT_STREQ(IdString64("", 0xabc).to_string(), "#ID[0000000000000abc]");
	IdString32 small;
	// 2748 is 0xabc, padded with zeros to the eight digits of a 32-bit id.
	small._id = 2748;
	EXPECT_STREQ(small.to_string(), "#ID[00000abc]");
	// Sixteen digits and the terminating zero.
	char hex[17];
	IdString64("", 0xfedcba9876543210ull).to_hex(hex);
	EXPECT_STREQ(hex, "fedcba9876543210");
	const IdString64 id("unit");
	// The preimage is an eight-byte key with the same hash, not the text the id was made from.
	const uint64_t key = id.preimage();
	EXPECT_EQ(murmur_hash_64(&key, 8, 0), id.id());
}

TEST(IdString2013, the_ninth_64_bit_text_overwrites_the_first)
{
	std::vector<const char *> texts;
	for (uint64_t i = 1; i <= 9; ++i)
		texts.push_back(IdString64("", i).to_string());
	// The pointers are equal, so texts[0] now reads 9 as well, while the eighth text is still
	// intact.
	EXPECT_EQ(texts[8], texts[0]);
	EXPECT_STREQ(texts[8], "#ID[0000000000000009]");
	EXPECT_STREQ(texts[7], "#ID[0000000000000008]");
	std::vector<const char *> short_texts;
	for (uint32_t i = 1; i <= 14; ++i) {
		IdString32 id;
		id._id = i;
		short_texts.push_back(id.to_string());
	}
	// The 32-bit texts come round later: the fourteenth is the first to be compared equal to the
	// first buffer.
	EXPECT_EQ(short_texts[13], short_texts[0]);
	EXPECT_NE(short_texts[12], short_texts[0]);
}

namespace {

std::vector<std::pair<std::string, uint64_t>> added;
// The callbacks capture nothing, so the list they fill has to live at file level.
const outputs::RepositoryOutput recording{
	[](const char *text, unsigned long long id) { added.emplace_back(text, id); }, [] {}};

} // namespace

TEST(IdString2013, texts_reach_the_repository_only_while_one_exists)
{
	added.clear();
	IdString64("before");
	outputs::set_repository(&recording);
	const IdString64 a("alpha");
	const IdString32 b("beta");
	outputs::set_repository(nullptr);
	IdString64("after");
	ASSERT_EQ(added.size(), 2u);
	EXPECT_EQ(added[0], std::make_pair(std::string("alpha"), a.id()));
	EXPECT_EQ(added[1].first, "beta");
	// A 32-bit id reports the full 64-bit hash, of which it keeps only the upper half.
	EXPECT_EQ(uint32_t(added[1].second >> 32), b.id());
}
