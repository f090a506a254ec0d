// libFuzzer target for the WebSocket frame decoder: any bytes decode to frames, "need more data",
// "too large" or a protocol error, never a crash, an over-read or a leak. Checked on every input:
// a frame consumes no more than was given and exactly its header and payload; an undecoded input
// changes nothing; the payload is the input slice unmasked.

#include "foundation/collection/buffer.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/websocket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace gorvane;
	using namespace gorvane::websocket;
	if (size < 1)
		return 0;
	// The first byte picks the message size limit, so the limit's road is fuzzed too.
	const uint32_t limit = data[0] < 128 ? uint32_t(data[0]) * 97 : MAX_FRAME_SIZE;
	std::vector<char> bytes(data + 1, data + size);
	SystemAllocator a;
	{
		Fragment fragment(a);
		Frame out(a);
		uint32_t at = 0;
		while (at < bytes.size()) {
			const Buffer b(bytes.data() + at, uint32_t(bytes.size() - at));
			const uint32_t before_fragment = fragment.data.size();
			out.opcode = 0xdead;
			const ParseResult r = parse_frame(b, fragment, out, limit);
			if (r.result != ParseResultCode::FRAME) {
				if (r.consumed != 0 || out.opcode != 0xdead || fragment.data.size() != before_fragment)
					abort();
				break;
			}
			const Header h = parse_header(b).value();
			if (r.consumed > b.len || r.consumed != h.header_size + h.size || frame_size(b) != r.consumed)
				abort();
			if (h.opcode < 8 && h.fin && h.opcode != CONTINUATION && before_fragment == 0) {
				// A whole unfragmented message: the payload is the slice, unmasked.
				std::vector<char> expected(b.data + h.header_size, b.data + r.consumed);
				if (h.masked)
					mask(expected.data(), expected.data(), expected.size(), h.mask);
				if (out.data.size() != expected.size() ||
					(h.size && std::memcmp(out.data.begin(), expected.data(), h.size)))
					abort();
			}
			at += r.consumed;
		}
	}
	if (a.total_allocated() != 0)
		abort();
	return 0;
}
