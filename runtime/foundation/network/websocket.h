#pragma once

// WebSocket framing (RFC 6455, section 5): decoding frame headers and whole frames with the joining
// of fragmented messages, encoding headers, masking, and the upgrade request a client sends.
// The functions keep no state; a Fragment carries a partial message from one call to the next.
//
// Remote input never ends the process: a frame announcing more bytes than the reader accepts is
// reported (Header::too_large, ParseResultCode::TOO_LARGE), and a new data frame inside a
// fragmented message is a protocol error. Control frames between the fragments of a message are
// delivered on their own and leave the partial message as it was.

#include "foundation/collection/array.h"
#include "foundation/collection/buffer.h"
#include "foundation/collection/option.h"

#include <cstdint>

namespace gorvane {

class Allocator;

namespace websocket {

enum WsOpcode : uint32_t
{
	CONTINUATION = 0,
	TEXT = 1,
	BINARY = 2,
	CLOSE = 8,
	PING = 9,
	PONG = 10
};

enum class ParseResultCode : uint32_t
{
	FRAME = 0,
	NEED_MORE_DATA = 1,
	// The frame or the message it completes is larger than the reader accepts.
	TOO_LARGE = 2,
	// A new text or binary frame while a fragmented message is in progress.
	PROTOCOL_ERROR = 3,
};

// The largest payload a frame may announce.
constexpr uint32_t MAX_FRAME_SIZE = 2147483647;

struct ParseResult
{
	ParseResultCode result;
	// Bytes of the input the frame occupied; 0 unless a frame was decoded.
	uint32_t consumed;
};

struct Header
{
	uint32_t fin;
	uint32_t opcode;
	uint32_t masked;
	// Payload length; 0 when too_large.
	uint32_t size;
	uint8_t mask[4];
	// Bytes of the header on the wire, 2 to 14.
	uint32_t header_size;
	// 1 when the frame announces more than MAX_FRAME_SIZE bytes.
	uint32_t too_large;
};

struct HeaderBytes
{
	bool masked;
	// Bytes of data in use.
	uint32_t size;
	uint8_t mask[4];
	uint8_t data[16];
};

struct Frame
{
	explicit Frame(Allocator &a) : opcode(0), data(a) {}
	uint32_t opcode;
	Array<char> data;
};

struct Fragment
{
	explicit Fragment(Allocator &a) : data(a), opcode(0) {}
	Array<char> data;
	// Opcode of the message's first frame; 0 when no message is in progress.
	uint32_t opcode;
};

// The header at the start of the bytes; none while they do not hold all of it.
Option<Header> parse_header(Buffer b);
// Header size plus payload size of the frame at the start of the bytes; 0 while the header is not
// complete; TOO_LARGE_FRAME_SIZE when the frame announces more than MAX_FRAME_SIZE bytes.
uint32_t frame_size(Buffer b);
constexpr uint32_t TOO_LARGE_FRAME_SIZE = 0xFFFFFFFF;

// Decodes the frame at the start of b. A message in several frames is collected in f and delivered
// whole, under its first frame's opcode, with its final frame; until then out.opcode is 0 and
// out.data empty. A text message is followed by a zero byte that its size does not count.
// Messages (and frames) above max_message_size bytes are TOO_LARGE. Anything but FRAME changes
// nothing.
ParseResult parse_frame(Buffer b, Fragment &f, Frame &out, uint32_t max_message_size = MAX_FRAME_SIZE);

// A final, unmasked header.
HeaderBytes write_header(uint32_t opcode, uint32_t size);
// The same header with MASK set and the key after the length; mask the payload with the same key.
HeaderBytes write_masked_header(uint32_t opcode, uint32_t size, const uint8_t key[4]);

// out[i] = in[i] ^ key[i % 4]; out may equal in.
void mask(void *out, const void *in, uint64_t n, const uint8_t key[4]);

// The upgrade request of a client, zero-terminated, in memory from `a` (the caller frees it there).
char *handshake_request(const char *host, int32_t port, const char *path, const char *key, Allocator &a);

} // namespace websocket
} // namespace gorvane
