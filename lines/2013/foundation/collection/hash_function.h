#pragma once

// Bucket hashes of the hash tables: a 32-bit integer or a pointer is mixed with the murmur
// multiplier (k * m, ^ >> 24, * m); a 64-bit key is murmur_hash_32 of its 8 bytes with seed 0.
// Pointers hash by their low 32 bits and compare whole.

#include "foundation/utility/murmur_hash.h"

#include <cstdint>
#include <type_traits>

namespace gorvane {

inline uint32_t mix_hash(uint32_t k)
{
	uint32_t h = k * 0x5bd1e995u;
	h ^= h >> 24;
	return h * 0x5bd1e995u;
}

template <class K> struct default_hash
{
	uint32_t operator()(const K &key) const
	{
		if constexpr (sizeof(K) == 8 && !std::is_pointer<K>::value)
			return murmur_hash_32(&key, 8, 0);
		else if constexpr (std::is_pointer<K>::value)
			return mix_hash(uint32_t(reinterpret_cast<uintptr_t>(key)));
		else
			return mix_hash(uint32_t(key));
	}
};

template <class K> struct equal_to
{
	bool operator()(const K &a, const K &b) const { return a == b; }
};

} // namespace gorvane
