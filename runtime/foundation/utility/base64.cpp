/*
 * Turns bytes into base64 text, three input bytes to four characters, once the caller's buffer is
 * known to be large enough.
 */
#include "foundation/utility/base64.h"

#include "foundation/error/assert.h"

namespace gorvane {

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

// A partial group still takes four characters: 4 input bytes need 4 + 4 + 1 = 9.
int32_t base_64_encode_size(int32_t length) { return (length / 3) * 4 + (length % 3 ? 4 : 0) + 1; }

void base_64_encode(const void *data, uint32_t length, char *encoded, int32_t encoded_len)
{
	const int32_t len = int32_t(length);
	GV_ASSERT(encoded_len >= base_64_encode_size(len));
	if (encoded_len < base_64_encode_size(len))
		return;
	const uint8_t *in = static_cast<const uint8_t *>(data);
	char *out = encoded;
	int32_t i = 0;
	// The bound is signed, so lengths 0 and 1 make it negative and skip the loop.
	for (; i < len - 2; i += 3) {
		*out++ = ALPHABET[in[i] >> 2];
		*out++ = ALPHABET[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
		*out++ = ALPHABET[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
		*out++ = ALPHABET[in[i + 2] & 63];
	}
	// One byte left gives two characters and "==" (0x4D becomes "TQ=="); two give three and "=".
	if (i < len) {
		*out++ = ALPHABET[in[i] >> 2];
		if (i + 1 == len) {
			*out++ = ALPHABET[(in[i] & 3) << 4];
			*out++ = '=';
		} else {
			*out++ = ALPHABET[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
			*out++ = ALPHABET[(in[i + 1] & 15) << 2];
		}
		*out++ = '=';
	}
	*out = 0;
}

} // namespace gorvane
