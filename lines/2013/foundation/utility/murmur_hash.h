#pragma once

// The hashes that string ids and hash tables rest on, with their inverses. Every step of both
// hashes is invertible for a fixed length (the multipliers are odd, the xor-shifts undo by
// repetition), so the 4-byte and 8-byte keys of a hash can be recovered.
//
// murmur_hash_32: MurmurHash2, 32-bit.        murmur_hash_64: MurmurHash64A.
// murmur_hash_32_inverse(murmur_hash_32(k, 4, s), s) == k for every 4-byte k (little-endian u32).
// murmur_hash_64_inverse(murmur_hash_64(k, 8, s), s) == k for every 8-byte k (little-endian u64).

#include <cstdint>

namespace gorvane {

uint32_t murmur_hash_32(const void *key, uint32_t length, uint32_t seed);
uint64_t murmur_hash_64(const void *key, uint32_t length, uint64_t seed);
uint32_t murmur_hash_32_inverse(uint32_t hash, uint32_t seed);
uint64_t murmur_hash_64_inverse(uint64_t hash, uint64_t seed);
// The y with y ^ (y >> s) == x on 32 bits; s from 8 to 16.
uint32_t unshift_right_xor(uint32_t x, uint32_t s);

} // namespace gorvane
