/*
 * Computes a SHA-1 digest from data that arrives in pieces. sha1_init must come first, then
 * sha1_update for each piece in order, then sha1_final, which pads through sha1_update itself. The
 * context carries the running state, the bit count and the unfinished block between calls.
 */
#include "foundation/utility/sha1.h"

#include <cstring>

namespace gorvane {

namespace {

inline uint32_t rotate_left(uint32_t v, int bits) { return (v << bits) | (v >> (32 - bits)); }

} // namespace

void sha1_init(Sha1Context &context)
{
	context.state[0] = 0x67452301;
	context.state[1] = 0xEFCDAB89;
	context.state[2] = 0x98BADCFE;
	context.state[3] = 0x10325476;
	context.state[4] = 0xC3D2E1F0;
	context.count[0] = 0;
	context.count[1] = 0;
}

void sha1_transform(uint32_t state[5], const uint8_t block[64])
{
	uint32_t w[80];
	for (int i = 0; i < 16; ++i) {
		w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
			(uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
	}
	for (int i = 16; i < 80; ++i)
		w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

	uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
	for (int i = 0; i < 80; ++i) {
		uint32_t f, k;
		if (i < 20) {
			f = (b & c) | (~b & d);
			k = 0x5A827999;
		} else if (i < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (i < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		const uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
		e = d;
		d = c;
		c = rotate_left(b, 30);
		b = a;
		a = t;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	std::memset(w, 0, sizeof(w));
}

void sha1_update(Sha1Context &context, const void *data, uint32_t length)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);
	// Bytes already waiting in the buffer, derived from the bit count.
	uint32_t j = (context.count[0] >> 3) & 63;
	const uint32_t bits = length << 3;
	context.count[0] += bits;
	// A sum smaller than what was added means the low word wrapped, so carry one.
	if (context.count[0] < bits)
		++context.count[1];
	// The three top bits that length << 3 shifted out belong to the high word.
	context.count[1] += length >> 29;

	uint32_t i = 0;
	// With 60 bytes waiting and 100 new ones, 4 complete the buffer, 64 are compressed straight
	// from the input and 32 are kept.
	if (j + uint64_t(length) >= 64) {
		i = 64 - j;
		std::memcpy(context.buffer + j, p, i);
		sha1_transform(context.state, context.buffer);
		for (; i + 63 < length; i += 64)
			sha1_transform(context.state, p + i);
		j = 0;
	}
	if (length > i)
		std::memcpy(context.buffer + j, p + i, length - i);
}

void sha1_final(Sha1Context &context, uint8_t digest[20])
{
	// The length is saved before padding, because the padding calls also advance the count. High
	// word and high byte come first.
	uint8_t length_bytes[8];
	for (int i = 0; i < 8; ++i)
		length_bytes[i] = uint8_t(context.count[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));
	const uint8_t one = 0x80;
	const uint8_t zero = 0;
	sha1_update(context, &one, 1);
	// Zeros run until 56 bytes of the block are used, leaving 8 for the length: a 3-byte message
	// gets 0x80 and 52 zeros.
	while ((context.count[0] & 504) != 448)
		sha1_update(context, &zero, 1);
	sha1_update(context, length_bytes, 8);
	for (int i = 0; i < 20; ++i)
		digest[i] = uint8_t(context.state[i >> 2] >> ((3 - (i & 3)) * 8));
	std::memset(&context, 0, sizeof(context));
	std::memset(length_bytes, 0, sizeof(length_bytes));
}

} // namespace gorvane
