#pragma once
// The two hashes the plug-ins use: MurmurHash2 (32-bit) for texts of dialogue rules and
// MurmurHash64A for ids and seeds. Both read the bytes little-endian, as on the engine's machines.

#include <cstddef>
#include <cstdint>

namespace plugins {

// MurmurHash2, multiplier 0x5bd1e995, shift 24.
uint32_t murmur_hash_32(const void* bytes, size_t length, uint32_t seed);
// MurmurHash64A, multiplier 0xc6a4a7935bd1e995, shift 47.
uint64_t murmur_hash_64(const void* bytes, size_t length, uint64_t seed);

}  // namespace plugins
