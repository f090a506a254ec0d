#pragma once

// The two hashes of the library: 32-bit MurmurHash2 for hash-table keys and 64-bit MurmurHash64A
// for id strings. Keys are read as little-endian words; lengths are in bytes.

#include <cstdint>

namespace gorvane {

uint32_t murmur_hash_32(const void *key, int length, uint32_t seed);
uint64_t murmur_hash_64(const void *key, int length, uint64_t seed);

} // namespace gorvane
