/*
 * Checks the murmur hashes against fixed values, and the string ids built on them. An IdString64
 * is the 64-bit hash of the text with seed 0, and IdString32 keeps its upper half. These are plain
 * tests without the memory fixture.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/collection/id_string.h"
#include "foundation/collection/murmur_hash.h"

namespace gorvane {
namespace {

TEST(MurmurHash, published_vectors)
{
	EXPECT_EQ(murmur_hash_64("-- all requests --", 18, 0), 0x130f0b57b180ac33ull);
	EXPECT_EQ(murmur_hash_64("", 0, 0), 0u);
	EXPECT_EQ(murmur_hash_32("", 0, 0), 0u);
	EXPECT_EQ(id_string::all_requests().id(), 0x130f0b57b180ac33ull);
}

// The verification values of the published test harness: hash keys {}, {0}, {0,1}, ... of 0..255
// bytes with seed 256 - length, hash the 256 hashes (little-endian) with seed 0, keep 32 bits.
TEST(MurmurHash, verification_values_cover_every_tail_length)
{
	unsigned char key[256];
	unsigned char hashes32[256 * 4];
	unsigned char hashes64[256 * 8];
	for (int i = 0; i < 256; ++i) {
		key[i] = static_cast<unsigned char>(i);
		// Hashes the first i bytes, so the byte just stored is used from the next round on; the
		// first key is empty, with seed 256.
		const uint32_t h32 = murmur_hash_32(key, i, uint32_t(256 - i));
		const uint64_t h64 = murmur_hash_64(key, i, uint64_t(256 - i));
		std::memcpy(hashes32 + 4 * i, &h32, 4);
		std::memcpy(hashes64 + 8 * i, &h64, 8);
	}
	EXPECT_EQ(murmur_hash_32(hashes32, sizeof hashes32, 0), 0x27864C1Eu);
	EXPECT_EQ(uint32_t(murmur_hash_64(hashes64, sizeof hashes64, 0)), 0x1F0D3804u);
}

TEST(IdString, ids_of_equal_texts_are_equal_and_the_32_bit_id_is_the_upper_half)
{
	const IdString64 a("console"), b("console"), c("other");
	EXPECT_EQ(a, b);
	EXPECT_NE(a, c);
	EXPECT_EQ(a.id(), murmur_hash_64("console", 7, 0));
	EXPECT_EQ(IdString32(a).id(), uint32_t(a.id() >> 32));
	EXPECT_EQ(IdString64("").id(), 0u);
}

TEST(IdString, a_repository_records_every_text_with_its_id)
{
	// Static, so the lambda can reach it without a capture.
	static std::string recorded;
	id_string::set_recorder([](uint32_t length, const char *text, uint64_t id) {
		recorded = std::string(text, length) + "=" + std::to_string(id);
	});
	const IdString64 id("abc");
	// Removed again so that ids made later do not call the lambda.
	id_string::set_recorder(nullptr);
	EXPECT_EQ(recorded, "abc=" + std::to_string(id.id()));
}

} // namespace
} // namespace gorvane
