#pragma once

// Hash and equality functors of the hash containers. A functor gives a 32-bit hash; the bucket
// is that hash modulo the bucket count.
//  - default_hash of a pointer: its low 32 bits k, h = k * m, then (h ^ (h >> 24)) * m.
//  - default_hash of a 64-bit key: murmur_hash_32 of its 8 little-endian bytes, seed 0.
//  - raw_hash of an integer: its low 32 bits.
//  - string_hash of a DynamicString: murmur_hash_32 of its text (no terminator), seed 0.

#include <cstdint>
#include <cstring>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/murmur_hash.h"

namespace gorvane {

template <class K> struct default_hash;

template <class T> struct default_hash<T *>
{
	uint32_t operator()(T *p) const
	{
		const uint32_t m = 0x5bd1e995u;
		const uint32_t h = uint32_t(uintptr_t(p)) * m;
		return (h ^ (h >> 24)) * m;
	}
};

template <> struct default_hash<uint64_t>
{
	uint32_t operator()(uint64_t key) const
	{
		unsigned char bytes[8];
		std::memcpy(bytes, &key, 8);
		return murmur_hash_32(bytes, 8, 0);
	}
};

template <class K> struct raw_hash
{
	uint32_t operator()(K key) const { return uint32_t(key); }
};

struct string_hash
{
	uint32_t operator()(const DynamicString &key) const
	{
		return murmur_hash_32(key.c_str(), int(key.length()), 0);
	}
};

template <class K> struct equal_to
{
	bool operator()(const K &a, const K &b) const { return a == b; }
};

} // namespace gorvane
