/*
 * Turns bytes into WebSocket frames and back. parse_frame relies on parse_header for the layout,
 * unmasks the payload into the output frame, and moves partial messages between that frame and the
 * caller's Fragment until the final frame arrives. The writers build headers only, so the payload
 * is masked separately with the same key. Masking picks a vector width at run time, and both
 * widths share one template.
 */
#include "foundation/network/websocket.h"

#include "foundation/collection/string_stream.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace gorvane {
namespace websocket {

namespace {

// Reads big-endian numbers off a byte range, knowing how many bytes are left.
struct Cursor
{
	const uint8_t *p;
	uint32_t left;

	// Ask this before reading: u8() does not check, and at zero left would wrap to a huge count.
	bool has(uint32_t n) const { return left >= n; }
	uint8_t u8()
	{
		--left;
		return *p++;
	}
	uint64_t big_endian(uint32_t n)
	{
		uint64_t v = 0;
		for (uint32_t i = 0; i < n; ++i)
			v = (v << 8) | u8();
		return v;
	}
};

void append(Array<char> &a, const char *data, uint32_t n)
{
	const uint32_t at = a.size();
	a.resize(at + n);
	if (n)
		std::memcpy(a.begin() + at, data, n);
}

// Room for the zero that follows a text message.
void terminate(Array<char> &a)
{
	a.reserve(a.size() + 1);
	a.begin()[a.size()] = 0;
}

bool is_control(uint32_t opcode) { return opcode >= 8; }

// Both tests are needed: an empty first fragment leaves no data but does leave its opcode.
bool in_progress(const Fragment &f) { return f.opcode != 0 || !f.data.empty(); }

} // namespace

// The 7-bit length selects the form: below 126 it is the length, 126 means two more bytes follow,
// 127 means eight. A masked frame of 300 bytes has 126, then 0x01 0x2C, then the key, so
// header_size is 8.
Option<Header> parse_header(Buffer b)
{
	Cursor c{reinterpret_cast<const uint8_t *>(b.data), b.len};
	if (!c.has(2))
		return Option<Header>();
	Header h;
	std::memset(&h, 0, sizeof(h));
	const uint8_t b0 = c.u8();
	const uint8_t b1 = c.u8();
	h.fin = b0 >> 7;
	h.opcode = b0 & 15;
	h.masked = b1 >> 7;
	const uint32_t n = b1 & 127;
	if (n < 126) {
		h.size = n;
	} else if (n == 126) {
		if (!c.has(2))
			return Option<Header>();
		h.size = uint32_t(c.big_endian(2));
	} else {
		if (!c.has(8))
			return Option<Header>();
		const uint64_t size = c.big_endian(8);
		// Compared in 64 bits before narrowing, so a huge length cannot wrap into a small one.
		if (size > MAX_FRAME_SIZE)
			h.too_large = 1;
		else
			h.size = uint32_t(size);
	}
	if (h.masked) {
		if (!c.has(4))
			return Option<Header>();
		for (int i = 0; i < 4; ++i)
			h.mask[i] = c.u8();
	}
	h.header_size = b.len - c.left;
	return Option<Header>(h);
}

uint32_t frame_size(Buffer b)
{
	const Option<Header> h = parse_header(b);
	if (h.is_none())
		return 0;
	if (h.value().too_large)
		return TOO_LARGE_FRAME_SIZE;
	// Cannot overflow or equal the too-large marker: the sum is at most 14 + 2147483647.
	return h.value().header_size + h.value().size;
}

ParseResult parse_frame(Buffer b, Fragment &f, Frame &out, uint32_t max_message_size)
{
	const ParseResult need_more = {ParseResultCode::NEED_MORE_DATA, 0};
	const Option<Header> oh = parse_header(b);
	if (oh.is_none())
		return need_more;
	const Header &h = oh.value();
	const bool control = is_control(h.opcode);
	// A control frame is not part of the message being collected, so the collected bytes do not
	// count against it.
	const uint64_t message_size = uint64_t(h.size) + (control ? 0 : f.data.size());
	// Tested before the payload is complete, so an oversized frame is refused from its header
	// instead of being waited for.
	if (h.too_large || message_size > max_message_size)
		return {ParseResultCode::TOO_LARGE, 0};
	if (int64_t(b.len) < int64_t(h.header_size) + int64_t(h.size))
		return need_more;
	// This is the last refusal; out and f are first written below it.
	if (!control && h.opcode != CONTINUATION && in_progress(f))
		return {ParseResultCode::PROTOCOL_ERROR, 0};

	out.opcode = h.opcode;
	out.data.reserve(h.size + 1);
	out.data.resize(h.size);
	const char *payload = b.data + h.header_size;
	if (h.masked)
		mask(out.data.begin(), payload, h.size, h.mask);
	else if (h.size)
		std::memcpy(out.data.begin(), payload, h.size);
	const ParseResult result = {ParseResultCode::FRAME, h.header_size + h.size};

	// TEXT "Hel" without fin leaves "Hel" and opcode 1 in f and nothing in out. CONTINUATION "lo"
	// with fin then makes f "Hello", which moves to out under opcode 1, and f is empty again.
	if (!control) {
		if (in_progress(f)) {
			append(f.data, out.data.begin(), out.data.size());
			out.data.resize(0);
			append(out.data, f.data.begin(), f.data.size());
			f.data.resize(0);
			out.opcode = f.opcode;
			f.opcode = 0;
		}
		// For a middle fragment the block above has already joined everything into out, so this
		// puts the whole back into f with the first frame's opcode.
		if (!h.fin) {
			append(f.data, out.data.begin(), out.data.size());
			out.data.resize(0);
			f.opcode = out.opcode;
			out.opcode = 0;
		}
	}
	// An unfinished text message has opcode 0 by now, so only a delivered one gets its zero.
	if (out.opcode == TEXT)
		terminate(out.data);
	return result;
}

HeaderBytes write_header(uint32_t opcode, uint32_t size)
{
	HeaderBytes h;
	std::memset(&h, 0, sizeof(h));
	h.data[0] = uint8_t(0x80 + opcode);
	if (size <= 125) {
		h.data[1] = uint8_t(size);
		h.size = 2;
	} else if (size <= 65535) {
		h.data[1] = 126;
		h.data[2] = uint8_t(size >> 8);
		h.data[3] = uint8_t(size);
		h.size = 4;
	} else {
		// The size has 32 bits, so the first four of the eight bytes are zero: 70000 ends in 00 01
		// 11 70.
		h.data[1] = 127;
		for (int i = 0; i < 8; ++i)
			h.data[2 + i] = uint8_t(uint64_t(size) >> (56 - 8 * i));
		h.size = 10;
	}
	h.masked = false;
	return h;
}

HeaderBytes write_masked_header(uint32_t opcode, uint32_t size, const uint8_t key[4])
{
	HeaderBytes h = write_header(opcode, size);
	h.masked = true;
	h.data[1] |= 0x80;
	std::memcpy(h.mask, key, 4);
	// h.size is still the unmasked header's length here, which is where the key belongs. At most
	// 10 + 4 bytes of data are used.
	std::memcpy(h.data + h.size, key, 4);
	h.size += 4;
	return h;
}

namespace {

// The key repeated over a vector.
template <class V> __attribute__((always_inline)) inline void repeat_key(V &v, uint32_t k)
{
	uint32_t words[sizeof(V) / 4];
	for (uint32_t &w : words)
		w = k;
	std::memcpy(&v, words, sizeof(V));
}

// Four vectors at a time, then 8-byte words, then single bytes; loads and stores go through
// memcpy, so any alignment is fine.
template <class V>
__attribute__((always_inline)) inline void mask_with(
	uint8_t *o, const uint8_t *s, uint64_t n, const uint8_t key[4])
{
	uint32_t k;
	std::memcpy(&k, key, 4);
	V pattern_v;
	repeat_key(pattern_v, k);
	const uint64_t pattern = uint64_t(k) | (uint64_t(k) << 32);
	uint64_t i = 0;
	const uint64_t w = sizeof(V);
	// Both block loops advance by multiples of 4, so the key stays in phase and the last loop can
	// index it with i % 4. With 16-byte vectors, 100 bytes split into 64 here, 32 as words and 4
	// singly.
	for (; i + 4 * w <= n; i += 4 * w) {
		// The whole block is loaded before any of it is stored, which keeps masking in place
		// correct.
		V v0, v1, v2, v3;
		std::memcpy(&v0, s + i, w);
		std::memcpy(&v1, s + i + w, w);
		std::memcpy(&v2, s + i + 2 * w, w);
		std::memcpy(&v3, s + i + 3 * w, w);
		v0 ^= pattern_v;
		v1 ^= pattern_v;
		v2 ^= pattern_v;
		v3 ^= pattern_v;
		std::memcpy(o + i, &v0, w);
		std::memcpy(o + i + w, &v1, w);
		std::memcpy(o + i + 2 * w, &v2, w);
		std::memcpy(o + i + 3 * w, &v3, w);
	}
	for (; i + 8 <= n; i += 8) {
		uint64_t word;
		std::memcpy(&word, s + i, 8);
		word ^= pattern;
		std::memcpy(o + i, &word, 8);
	}
	for (; i < n; ++i)
		o[i] = s[i] ^ key[i % 4];
}

typedef uint8_t Vector16 __attribute__((vector_size(16)));
typedef uint8_t Vector32 __attribute__((vector_size(32)));

// Compiled for AVX2 whatever the rest of the file targets, so it may be called only after HAS_AVX2
// has been tested.
__attribute__((target("avx2"))) void mask_avx2(uint8_t *o, const uint8_t *s, uint64_t n, const uint8_t key[4])
{
	mask_with<Vector32>(o, s, n, key);
}

void mask_sse2(uint8_t *o, const uint8_t *s, uint64_t n, const uint8_t key[4])
{
	mask_with<Vector16>(o, s, n, key);
}

// Set during static initialisation; until then it reads false and mask takes the 16-byte path.
const bool HAS_AVX2 = __builtin_cpu_supports("avx2");

} // namespace

void mask(void *out, const void *in, uint64_t n, const uint8_t key[4])
{
	uint8_t *o = static_cast<uint8_t *>(out);
	const uint8_t *s = static_cast<const uint8_t *>(in);
	// Long payloads use the wider vectors where the processor has them.
	if (n >= 256 && HAS_AVX2)
		mask_avx2(o, s, n, key);
	else
		mask_sse2(o, s, n, key);
}

char *handshake_request(const char *host, int32_t port, const char *path, const char *key, Allocator &a)
{
	StringStream s(a);
	s.printf("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
			 "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
		path, host, int(port), key);
	const uint32_t n = s.size();
	// The extra byte takes the terminating zero, which the copy below brings along from c_str().
	char *text = static_cast<char *>(a.allocate(n + 1, 4));
	std::memcpy(text, s.c_str(), n + 1);
	return text;
}

} // namespace websocket
} // namespace gorvane
