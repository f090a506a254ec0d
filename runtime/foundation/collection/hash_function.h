#pragma once

// MurmurHash2 (32-bit) and MurmurHash64A (64-bit), a case-insensitive and a streaming form of the
// 64-bit hash, and inverses that construct keys for a wanted hash. Keys are read as little-endian
// words at any alignment; all arithmetic wraps. Every caller in the foundation passes seed 0.

#include "murmur/murmur_hash.h"

#include <cstdint>

namespace gorvane {

inline uint32_t murmur_hash_32(const void *key, uint32_t len, uint32_t seed);
uint64_t murmur_hash_64(const void *key, int32_t len, uint64_t seed);
// As murmur_hash_64 over the bytes with A-Z lowered; other bytes are unchanged.
uint64_t murmur_hash_64_nocase(const void *key, int32_t len, uint64_t seed);

// Streaming MurmurHash64A: announce the total length, feed the bytes in any pieces, then final.
// The state is a plain value.
struct MurmurHash64State
{
	uint64_t h;
	int64_t len;
	uint8_t tail[8];
	int32_t tail_len;
};
MurmurHash64State murmur_hash_64_init(uint64_t total_length, uint64_t seed);
// Asserts "state.len >= 0": no more bytes than announced.
MurmurHash64State murmur_hash_64_update(MurmurHash64State state, const void *data, uint32_t len);
// Asserts "state.len == 0": exactly the announced bytes were fed.
uint64_t murmur_hash_64_final(MurmurHash64State state);

// The 8-byte key (as a little-endian word) whose murmur_hash_64 with `seed` is `hash`.
uint64_t murmur_hash_64_inverse(uint64_t hash, uint64_t seed);
// The second word s of a 16-byte key {prefix, s} whose murmur_hash_64 with `seed` is `hash`.
uint64_t murmur_hash_64_preimage_suffix(uint64_t hash, uint64_t prefix, uint64_t seed);
// The y with y ^ (y >> s) == x; asserts 8 <= s <= 16.
uint32_t murmur_hash_unshift(uint32_t x, uint32_t s);
// The 4-byte key (as a little-endian word) whose murmur_hash_32 with `seed` is `hash`.
uint32_t murmur_hash_32_inverse(uint32_t hash, uint32_t seed);

// Inline: every HashMap lookup hashes, and fixed-size keys fold to straight-line code.
inline uint32_t murmur_hash_32(const void *key, uint32_t len, uint32_t seed)
{
	return murmur::hash_32(key, len, seed);
}

} // namespace gorvane
