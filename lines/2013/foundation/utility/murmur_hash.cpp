/*
 * Forwards hashing to the murmur library and recovers 4-byte and 8-byte keys by running the steps
 * backwards. An inverse undoes the mixing after the key went in, takes out the seed and length,
 * then undoes the key's own mixing. The multiplier inverses rely on unsigned products wrapping.
 */
#include "foundation/utility/murmur_hash.h"

#include "foundation/error/assert.h"

#include <murmur/murmur_hash.h>

namespace gorvane {
namespace {

constexpr uint32_t M32_INVERSE = 0xe59b19bd;
constexpr uint64_t M64_INVERSE = 0x5f7a0ea7e59b19bdull;

static_assert(murmur::M32 * M32_INVERSE == 1u, "inverse of the 32-bit multiplier");
static_assert(murmur::M64 * M64_INVERSE == 1ull, "inverse of the 64-bit multiplier");

// Shifts by at least half the width are their own inverse.
constexpr uint32_t unshift_wide_32(uint32_t x, uint32_t s) { return x ^ (x >> s); }
constexpr uint64_t unshift_wide_64(uint64_t x, uint32_t s) { return x ^ (x >> s); }

} // namespace

uint32_t murmur_hash_32(const void *key, uint32_t length, uint32_t seed)
{
	return murmur::hash_32(key, length, seed);
}

uint64_t murmur_hash_64(const void *key, uint32_t length, uint64_t seed)
{
	return murmur::hash_64(key, length, seed);
}

uint32_t unshift_right_xor(uint32_t x, uint32_t s)
{
	GV_ASSERT(s >= 8 && s <= 16);
	uint32_t y = x;
	// The top s bits of x already equal those of y, and each pass settles s more: with s = 13, 13
	// bits are known, then 26, then all 32.
	for (uint32_t known = s; known < 32; known += s)
		y = x ^ (y >> s);
	return y;
}

uint32_t murmur_hash_32_inverse(uint32_t hash, uint32_t seed)
{
	uint32_t h = unshift_right_xor(hash, 15);
	h *= M32_INVERSE;
	h = unshift_right_xor(h, 13);
	// A 4-byte key leaves no tail bytes, so this xor leaves only the mixed key.
	uint32_t k = h ^ ((seed ^ 4u) * murmur::M32);
	k *= M32_INVERSE;
	k = unshift_wide_32(k, 24);
	return k * M32_INVERSE;
}

uint64_t murmur_hash_64_inverse(uint64_t hash, uint64_t seed)
{
	uint64_t h = unshift_wide_64(hash, 47);
	h *= M64_INVERSE;
	h = unshift_wide_64(h, 47);
	h *= M64_INVERSE;
	uint64_t k = h ^ (seed ^ (8ull * murmur::M64));
	k *= M64_INVERSE;
	k = unshift_wide_64(k, 47);
	return k * M64_INVERSE;
}

} // namespace gorvane
