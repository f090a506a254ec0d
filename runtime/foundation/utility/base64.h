#pragma once

// Base64 text (RFC 4648, standard alphabet, with "=" padding). Encoding only; nothing is allocated.

#include <cstdint>

namespace gorvane {

// Bytes the text of `length` input bytes needs, its terminating zero included.
int32_t base_64_encode_size(int32_t length);
// Writes the text and a zero into `encoded`, which holds `encoded_len` bytes; a smaller buffer than
// base_64_encode_size(length) is an assertion and nothing is written.
void base_64_encode(const void *data, uint32_t length, char *encoded, int32_t encoded_len);

} // namespace gorvane
