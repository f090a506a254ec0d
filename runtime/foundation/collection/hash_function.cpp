/*
 * Computes the 64-bit hash whole or in pieces, and builds keys for a wanted hash by undoing its
 * steps in reverse order. A streamed hash goes through init, updates and final: the state's len
 * counts down the announced bytes, and its tail carries up to seven bytes that do not yet fill a
 * word. The case-insensitive form feeds that same stream.
 */
#include "foundation/collection/hash_function.h"

#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {

namespace {

using murmur::M32;
constexpr uint32_t M32_INVERSE = 0xe59b19bd;
using murmur::M64;
constexpr uint64_t M64_INVERSE = 0x5f7a0ea7e59b19bdull;
using murmur::R64;

using murmur::finish_64;
using murmur::mix_64;
using murmur::read_64;
using murmur::tail_64;

// Undoes finish_64 and the multiplication before it.
uint64_t unfinish64(uint64_t h)
{
	// Two shifts by 47 pass 64 bits, so this xor-shift is its own inverse.
	h ^= h >> R64;
	h *= M64_INVERSE;
	h ^= h >> R64;
	return h * M64_INVERSE;
}

// Undoes the k-mix of mix_64: k * m, k ^ k >> 47, k * m.
uint64_t unmix_key64(uint64_t k)
{
	k *= M64_INVERSE;
	k ^= k >> R64;
	return k * M64_INVERSE;
}

} // namespace

uint64_t murmur_hash_64(const void *key, int32_t len, uint64_t seed)
{
	GV_ASSERT(len >= 0);
	return murmur::hash_64(key, size_t(len), seed);
}

uint64_t murmur_hash_64_nocase(const void *key, int32_t len, uint64_t seed)
{
	const unsigned char *data = static_cast<const unsigned char *>(key);
	MurmurHash64State state = murmur_hash_64_init(uint64_t(int64_t(len)), seed);
	unsigned char lowered[256];
	// Full chunks are whole words, so 600 bytes go as 256, 256 and 88. A negative len skips the
	// loop and fails the assertion in final.
	for (int32_t done = 0; done < len;) {
		int32_t n = len - done < int32_t(sizeof lowered) ? len - done : int32_t(sizeof lowered);
		for (int32_t i = 0; i < n; ++i) {
			unsigned char c = data[done + i];
			lowered[i] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
		}
		state = murmur_hash_64_update(state, lowered, uint32_t(n));
		done += n;
	}
	return murmur_hash_64_final(state);
}

MurmurHash64State murmur_hash_64_init(uint64_t total_length, uint64_t seed)
{
	MurmurHash64State state = {};
	state.h = seed ^ (total_length * M64);
	state.len = int64_t(total_length);
	return state;
}

MurmurHash64State murmur_hash_64_update(MurmurHash64State state, const void *data, uint32_t len)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	state.len -= len;
	GV_ASSERT(state.len >= 0);
	// Pieces of 5 and 6 bytes: the second gives 3 to complete the word and leaves 3 in the tail.
	if (state.tail_len > 0) {
		while (state.tail_len < 8 && len > 0) {
			state.tail[state.tail_len++] = *p++;
			--len;
		}
		if (state.tail_len < 8)
			return state;
		state.h = mix_64(state.h, read_64(state.tail));
		state.tail_len = 0;
	}
	for (; len >= 8; p += 8, len -= 8)
		state.h = mix_64(state.h, read_64(p));
	std::memcpy(state.tail, p, len);
	state.tail_len = int32_t(len);
	return state;
}

uint64_t murmur_hash_64_final(MurmurHash64State state)
{
	GV_ASSERT(state.len == 0);
	return finish_64(tail_64(state.h, state.tail, state.tail_len));
}

uint64_t murmur_hash_64_inverse(uint64_t hash, uint64_t seed)
{
	uint64_t h = unfinish64(hash);
	// The constant is the key length 8 times M64, wrapped, as init would compute it.
	h ^= seed ^ 0x35253c9ade8f4ca8ull;
	return unmix_key64(h);
}

uint64_t murmur_hash_64_preimage_suffix(uint64_t hash, uint64_t prefix, uint64_t seed)
{
	uint64_t state = mix_64(seed ^ 0x6a4a7935bd1e9950ull, prefix);
	uint64_t h = unfinish64(hash);
	h ^= state;
	return unmix_key64(h);
}

uint32_t murmur_hash_unshift(uint32_t x, uint32_t s)
{
	GV_ASSERT(s >= 8 && s <= 16);
	uint32_t y = x & 0xff000000u;
	// Each byte needs only higher bytes of y, already recovered because s is at least 8. With s =
	// 8, x = 0x1226622e gives 12, 26^12 = 34, 62^34 = 56, 2e^56 = 78.
	for (int byte = 2; byte >= 0; --byte) {
		uint32_t mask = 0xffu << (8 * byte);
		y |= (x ^ (y >> s)) & mask;
	}
	return y;
}

uint32_t murmur_hash_32_inverse(uint32_t hash, uint32_t seed)
{
	// Shifts of 15 and 13, doubled, stay below 32, so repeating the xor-shift would not undo it;
	// the shift by 24 below can simply be repeated.
	uint32_t x = murmur_hash_unshift(hash, 15);
	x *= M32_INVERSE;
	x = murmur_hash_unshift(x, 13);
	x ^= (seed ^ 4) * M32;
	x *= M32_INVERSE;
	x ^= x >> 24;
	return x * M32_INVERSE;
}

} // namespace gorvane
