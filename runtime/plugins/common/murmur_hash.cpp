/*
 * Hashes a byte range with a seed to 32 or 64 bits: whole blocks are mixed first, then the
 * leftover bytes, then the result is stirred once more.
 */
#include "murmur_hash.h"

#include <cstring>

namespace plugins {

uint32_t murmur_hash_32(const void* bytes, size_t length, uint32_t seed) {
  const uint32_t m = 0x5bd1e995u;
  const int r = 24;
  const auto* data = static_cast<const unsigned char*>(bytes);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k;
    // memcpy allows unaligned input; the block is read in the machine's byte order, so the hash
    // depends on it.
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  // Cases fall through so each leftover byte is mixed in; with none left, the extra multiply is
  // skipped too.
  switch (length) {
    case 3: h ^= uint32_t(data[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

uint64_t murmur_hash_64(const void* bytes, size_t length, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ull;
  const int r = 47;
  const auto* data = static_cast<const unsigned char*>(bytes);
  uint64_t h = seed ^ (uint64_t(length) * m);
  size_t blocks = length / 8;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k;
    std::memcpy(&k, data + i * 8, 8);
    k *= m;
    k ^= k >> r;
    k *= m;
    // Here the xor comes before the multiply, the reverse of the 32-bit loop; swapping them
    // changes the hashes.
    h ^= k;
    h *= m;
  }
  const unsigned char* tail = data + blocks * 8;
  // Length 13 has one block and 5 tail bytes, entering at case 5.
  switch (length & 7) {
    case 7: h ^= uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: h ^= uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: h ^= uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: h ^= uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: h ^= uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: h ^= uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1: h ^= uint64_t(tail[0]); h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

}  // namespace plugins
