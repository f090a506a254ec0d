#pragma once

// The SHA-1 digest (FIPS 180-1), computed over data given in pieces. It allocates nothing.

#include <cstdint>

namespace gorvane {

struct Sha1Context
{
	uint32_t state[5];
	// Message bits so far, low word first.
	uint32_t count[2];
	// The partial block not yet compressed.
	uint8_t buffer[64];
};

void sha1_init(Sha1Context &context);
void sha1_update(Sha1Context &context, const void *data, uint32_t length);
// Writes the digest and wipes the context.
void sha1_final(Sha1Context &context, uint8_t digest[20]);
// The compression function over one 64-byte block.
void sha1_transform(uint32_t state[5], const uint8_t block[64]);

} // namespace gorvane
