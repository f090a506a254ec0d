/*
 * Forwards both hashes to the murmur library, checking the signed length first.
 */
#include "foundation/collection/murmur_hash.h"

#include <murmur/murmur_hash.h>

#include "foundation/error/assert.h"

namespace gorvane {

uint32_t murmur_hash_32(const void *key, int length, uint32_t seed)
{
	// A negative length would become a huge size_t in the cast.
	GV_ASSERT(length >= 0);
	return murmur::hash_32(key, size_t(length), seed);
}

uint64_t murmur_hash_64(const void *key, int length, uint64_t seed)
{
	GV_ASSERT(length >= 0);
	return murmur::hash_64(key, size_t(length), seed);
}

} // namespace gorvane
