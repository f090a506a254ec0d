/*
 * Checks the MurmurHash functions against verification codes, against each other and through their
 * inverses. The streaming form must give the one-shot result however the text is cut, provided the
 * total length is announced at the start and exactly that many bytes follow. Random inputs come
 * from generators with fixed seeds, so a failure repeats on the next run.
 */
#include "foundation/collection/hash_function.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

// The published verification procedure: hash keys {}, {0}, {0,1}, ... {0..254} with seed 256 - len,
// concatenate the results little-endian, hash that with seed 0 and take the first four bytes.
template <class Hash> uint32_t verification_code(size_t hash_bytes, Hash hash)
{
	uint8_t key[256];
	std::vector<uint8_t> hashes(hash_bytes * 256);
	for (int i = 0; i < 256; ++i) {
		key[i] = uint8_t(i);
		// The key grows by one byte per round and is hashed before the next byte is added: round 0
		// hashes nothing with seed 256, round 255 hashes bytes 0 to 254 with seed 1.
		hash(key, i, 256 - i, &hashes[i * hash_bytes]);
	}
	// Large enough for the 64-bit hash; the 32-bit one fills just the first four bytes, which are
	// the ones used.
	uint8_t final[8];
	hash(hashes.data(), int(hashes.size()), 0, final);
	uint32_t code;
	std::memcpy(&code, final, 4);
	return code;
}

} // namespace

TEST(MurmurHash, reproduces_the_published_verification_codes)
{
	uint32_t code32 = verification_code(4, [](const void *k, int len, uint32_t seed, uint8_t *out) {
		uint32_t h = murmur_hash_32(k, uint32_t(len), seed);
		std::memcpy(out, &h, 4);
	});
	uint32_t code64 = verification_code(8, [](const void *k, int len, uint32_t seed, uint8_t *out) {
		uint64_t h = murmur_hash_64(k, len, seed);
		std::memcpy(out, &h, 8);
	});
	EXPECT_EQ(code32, 0x27864C1Eu);
	EXPECT_EQ(code64, 0x1F0D3804u);
}

// Keys in blocks of exactly their size: under ASan any read past the last byte fails.
TEST(MurmurHash, hash_32_reads_only_the_key_bytes)
{
	const char text[] = "units/rock/mesh";
	// The hash reads four bytes at a time, so lengths 0 to 9 cover each possible tail of 0 to 3
	// bytes, with and without whole words before it.
	for (uint32_t len = 0; len <= 9; ++len) {
		std::unique_ptr<char[]> exact(new char[len ? len : 1]);
		std::memcpy(exact.get(), text, len);
		EXPECT_EQ(murmur_hash_32(exact.get(), len, 0), murmur_hash_32(text, len, 0)) << len;
	}
}

TEST(MurmurHash, id_text_value)
{
	const char *text = "-- all requests --";
	EXPECT_EQ(murmur_hash_64(text, int32_t(std::strlen(text)), 0), 0x130f0b57b180ac33ull);
}

TEST(MurmurHash, empty_key_is_the_final_mix_of_the_seed)
{
	// With no bytes and a length of zero nothing alters the seed before the final shifts and
	// multiplication, which are repeated here by hand.
	for (uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
		uint32_t h = seed;
		h ^= h >> 13;
		h *= 0x5bd1e995;
		h ^= h >> 15;
		EXPECT_EQ(murmur_hash_32("", 0, seed), h);
		uint64_t g = seed;
		g ^= g >> 47;
		g *= 0xc6a4a7935bd1e995ull;
		g ^= g >> 47;
		EXPECT_EQ(murmur_hash_64("", 0, seed), g);
	}
}

TEST(MurmurHash, streaming_equals_one_shot_for_any_split)
{
	std::mt19937_64 random(7);
	std::string text;
	for (int i = 0; i < 300; ++i)
		text += char(random());
	uint64_t whole = murmur_hash_64(text.data(), int32_t(text.size()), 99);
	// Pieces shorter than, equal to and longer than the eight-byte word, then the whole text at
	// once. The short ones force the state to carry unfinished words between updates.
	for (uint32_t piece : {1u, 3u, 7u, 8u, 9u, 300u}) {
		// The total length goes in first because MurmurHash mixes it into the starting state.
		MurmurHash64State state = murmur_hash_64_init(text.size(), 99);
		for (size_t at = 0; at < text.size(); at += piece)
			state = murmur_hash_64_update(
				state, text.data() + at, uint32_t(std::min<size_t>(piece, text.size() - at)));
		EXPECT_EQ(murmur_hash_64_final(state), whole) << piece;
	}
	for (int trial = 0; trial < 50; ++trial) {
		MurmurHash64State state = murmur_hash_64_init(text.size(), 99);
		for (size_t at = 0; at < text.size();) {
			// The size can be 0, so empty updates are covered as well; at then stays where it is
			// and the loop draws again.
			size_t n = std::min<size_t>(random() % 20, text.size() - at);
			state = murmur_hash_64_update(state, text.data() + at, uint32_t(n));
			at += n;
		}
		EXPECT_EQ(murmur_hash_64_final(state), whole);
	}
}

TEST(MurmurHash, inverses_produce_keys_with_the_wanted_hash)
{
	std::mt19937_64 random(11);
	for (int i = 0; i < 200; ++i) {
		// Even rounds use seed 0 and odd rounds a random one.
		uint64_t hash = random(), seed = i % 2 ? random() : 0, prefix = random();
		uint64_t key = murmur_hash_64_inverse(hash, seed);
		EXPECT_EQ(murmur_hash_64(&key, 8, seed), hash);
		// Keeps the first eight bytes as given and solves for the last eight, so a chosen prefix
		// can still reach the wanted hash.
		uint64_t pair[2] = {prefix, murmur_hash_64_preimage_suffix(hash, prefix, seed)};
		EXPECT_EQ(murmur_hash_64(pair, 16, seed), hash);
		uint32_t hash32 = uint32_t(random()), seed32 = i % 2 ? uint32_t(random()) : 0;
		uint32_t key32 = murmur_hash_32_inverse(hash32, seed32);
		EXPECT_EQ(murmur_hash_32(&key32, 4, seed32), hash32);
	}
}

TEST(MurmurHash, unshift_undoes_the_xor_shift)
{
	std::mt19937 random(3);
	for (uint32_t s = 8; s <= 16; ++s) {
		for (int i = 0; i < 100; ++i) {
			uint32_t x = random();
			// The top s bits of x pass through the xor unchanged, and the lower bits can be
			// recovered from them group by group. With s = 8 that takes four groups, with s = 16
			// two.
			EXPECT_EQ(murmur_hash_unshift(x ^ (x >> s), s), x) << s;
		}
	}
}

TEST(MurmurHash, nocase_lowers_only_ascii_letters)
{
	const char upper[] = "C:/GAME/Units/Tank.UNIT";
	const char lower[] = "c:/game/units/tank.unit";
	EXPECT_EQ(murmur_hash_64_nocase(upper, sizeof upper - 1, 0), murmur_hash_64(lower, sizeof lower - 1, 0));
	// The byte 0xC4 is outside ASCII and must stay as it is while the Z after it is lowered.
	const char high[] = "\xC4Z";
	const char high_lowered[] = "\xC4z";
	EXPECT_EQ(murmur_hash_64_nocase(high, 2, 0), murmur_hash_64(high_lowered, 2, 0));
	std::string long_text(1000, 'Q');
	EXPECT_EQ(murmur_hash_64_nocase(long_text.data(), 1000, 5),
		murmur_hash_64(std::string(1000, 'q').data(), 1000, 5));
}

TEST(MurmurHashDeathTest, streaming_length_checks)
{
	char data[10] = {};
	// Ten bytes are announced but nine are fed, so one is still outstanding when final is called.
	EXPECT_EXIT(
		{
			MurmurHash64State s = murmur_hash_64_init(10, 0);
			murmur_hash_64_final(murmur_hash_64_update(s, data, 9));
		},
		::testing::ExitedWithCode(1), "Assertion failed `state\\.len == 0`");
	// Feeding ten bytes after announcing nine takes the remaining length to -1, which is caught in
	// the update itself.
	EXPECT_EXIT(murmur_hash_64_update(murmur_hash_64_init(9, 0), data, 10), ::testing::ExitedWithCode(1),
		"Assertion failed `state\\.len >= 0`");
}

TEST(MurmurHashDeathTest, unshift_shift_range)
{
	for (uint32_t s : {7u, 17u})
		EXPECT_EXIT(
			murmur_hash_unshift(1, s), ::testing::ExitedWithCode(1), "Assertion failed `s >= 8 && s <= 16`")
			<< s;
}
