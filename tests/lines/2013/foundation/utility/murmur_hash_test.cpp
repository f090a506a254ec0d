/*
 * Holds both murmur hashes to their published verification codes, then checks that the inverses
 * recover four- and eight-byte keys. The inverse of the xor-shift step is tested alone over its
 * allowed shifts. The random generators have fixed seeds, so a failure repeats on the next run.
 */
#include "foundation/utility/murmur_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace gorvane;

namespace {

// The published check of both hashes: keys {}, {0}, {0,1} ... {0..254} hashed with seed 256 - length,
// their results concatenated little-endian and hashed with seed 0; the first four bytes.
template <class Hash> uint32_t verification_code(size_t width, Hash hash)
{
	uint8_t key[256];
	std::vector<uint8_t> results(width * 256);
	// The length is i, so the byte just stored enters only the next key: round 0 hashes nothing
	// with seed 256, round 1 hashes {0} with seed 255.
	for (uint32_t i = 0; i < 256; ++i) {
		key[i] = uint8_t(i);
		hash(key, i, 256 - i, &results[i * width]);
	}
	// Wide enough for the 64-bit hash; the code is the first four bytes for either width.
	uint8_t last[8];
	hash(results.data(), uint32_t(results.size()), 0, last);
	uint32_t code;
	std::memcpy(&code, last, 4);
	return code;
}

} // namespace

TEST(MurmurHash2013, both_hashes_give_the_published_verification_codes)
{
	const uint32_t code_32 = verification_code(4, [](const void *k, uint32_t n, uint32_t seed, uint8_t *out) {
		const uint32_t h = murmur_hash_32(k, n, seed);
		std::memcpy(out, &h, 4);
	});
	const uint32_t code_64 = verification_code(8, [](const void *k, uint32_t n, uint32_t seed, uint8_t *out) {
		const uint64_t h = murmur_hash_64(k, n, seed);
		std::memcpy(out, &h, 8);
	});
	EXPECT_EQ(code_32, 0x27864C1Eu);
	EXPECT_EQ(code_64, 0x1F0D3804u);
}

TEST(MurmurHash2013, empty_text_with_seed_0_hashes_to_0) { EXPECT_EQ(murmur_hash_32("", 0, 0), 0u); }

TEST(MurmurHash2013, inverses_give_back_every_key)
{
	std::mt19937_64 random(2013);
	for (int i = 0; i < 10000; ++i) {
		const uint64_t key_64 = random();
		// Each third round uses seed 0, a value that random draws would hardly ever give.
		const uint64_t seed_64 = i % 3 == 0 ? 0 : random();
		EXPECT_EQ(murmur_hash_64_inverse(murmur_hash_64(&key_64, 8, seed_64), seed_64), key_64);
		const uint32_t key_32 = uint32_t(random());
		const uint32_t seed_32 = i % 3 == 0 ? 0 : uint32_t(random());
		EXPECT_EQ(murmur_hash_32_inverse(murmur_hash_32(&key_32, 4, seed_32), seed_32), key_32);
	}
}

TEST(MurmurHash2013, unshift_right_xor_undoes_every_allowed_shift)
{
	std::mt19937 random(7);
	for (uint32_t s = 8; s <= 16; ++s) {
		for (int i = 0; i < 100; ++i) {
			// With s = 16, y = 0x12345678 becomes 0x1234444C. The upper half is unchanged, so
			// shifting it down and xoring again restores 0x5678.
			const uint32_t y = random();
			EXPECT_EQ(unshift_right_xor(y ^ (y >> s), s), y) << s;
		}
	}
}

TEST(MurmurHash2013DeathTest, unshift_right_xor_refuses_shifts_outside_8_to_16)
{
	EXPECT_EXIT(unshift_right_xor(1, 7), testing::ExitedWithCode(1), "Assertion failed: s >= 8 && s <= 16");
}
