#pragma once

// MurmurHash2 (32-bit, multiplier 0x5bd1e995, shift 24) and MurmurHash64A (64-bit, multiplier
// 0xc6a4a7935bd1e995, shift 47), with the 64-bit steps exposed for streaming forms. Keys are read
// as little-endian words at any alignment, as on the engine's machines; all arithmetic wraps.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace murmur {

constexpr uint32_t M32 = 0x5bd1e995;
constexpr uint64_t M64 = 0xc6a4a7935bd1e995ull;
constexpr int R64 = 47;

inline uint32_t hash_32(const void *key, size_t length, uint32_t seed)
{
	const unsigned char *data = static_cast<const unsigned char *>(key);
	uint32_t h = seed ^ uint32_t(length);
	for (; length >= 4; data += 4, length -= 4) {
		uint32_t k;
		std::memcpy(&k, data, 4);
		k *= M32;
		k ^= k >> 24;
		k *= M32;
		h = (h * M32) ^ k;
	}
	// The last 0 to 3 bytes without a branch on their count (it varies from key to key, so a
	// switch mispredicts); every read stays inside the key, a 0-byte tail reads `none`.
	static const unsigned char none[4] = {};
	const size_t n = length;
	const unsigned char *tail = n ? data : none;
	const uint32_t second = tail[n >> 1] & (0u - uint32_t(n >= 2));
	const uint32_t third = tail[(n - 1) & 3] & (0u - uint32_t(n == 3));
	const uint32_t folded = (h ^ tail[0] ^ (second << 8) ^ (third << 16)) * M32;
	h = n ? folded : h;
	h ^= h >> 13;
	h *= M32;
	return h ^ (h >> 15);
}

inline uint64_t read_64(const unsigned char *p)
{
	uint64_t k;
	std::memcpy(&k, p, 8);
	return k;
}

// One 8-byte word into the state.
inline uint64_t mix_64(uint64_t h, uint64_t k)
{
	k *= M64;
	k ^= k >> R64;
	k *= M64;
	h ^= k;
	return h * M64;
}

// The last 0 to 7 bytes into the state (byte i at bit 8i); nothing for 0.
inline uint64_t tail_64(uint64_t h, const unsigned char *tail, size_t n)
{
	if (n == 0)
		return h;
	uint64_t k = 0;
	for (size_t i = n; i-- > 0;)
		k = (k << 8) | tail[i];
	return (h ^ k) * M64;
}

inline uint64_t finish_64(uint64_t h)
{
	h ^= h >> R64;
	h *= M64;
	return h ^ (h >> R64);
}

inline uint64_t hash_64(const void *key, size_t length, uint64_t seed)
{
	const unsigned char *data = static_cast<const unsigned char *>(key);
	uint64_t h = seed ^ (uint64_t(length) * M64);
	const size_t words = length / 8;
	for (size_t i = 0; i < words; ++i)
		h = mix_64(h, read_64(data + 8 * i));
	return finish_64(tail_64(h, data + 8 * words, length & 7));
}

} // namespace murmur
