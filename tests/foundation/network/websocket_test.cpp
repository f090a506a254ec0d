/*
 * Builds websocket frames as byte strings with the library's own header writers and mask, then
 * feeds them to parse_header, frame_size and parse_frame and checks what comes back. Tests with
 * several frames keep one Fragment and one Frame alive across the calls and move the read position
 * on by the consumed count of each result. The fixture's allocator backs both objects and outlives
 * them, since they are locals of the test bodies. The last test checks the text of the opening
 * handshake instead.
 */
#include "foundation/network/websocket.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using namespace gorvane::websocket;

namespace {

// Four different bytes, so that a mask applied at the wrong phase gives a wrong result.
const uint8_t KEY[4] = {0x37, 0xfa, 0x21, 0x3d};

// One frame as a client or server writes it.
std::string frame(uint32_t opcode, const std::string &payload, bool fin = true, const uint8_t *key = nullptr)
{
	HeaderBytes h = key ? write_masked_header(opcode, uint32_t(payload.size()), key)
						: write_header(opcode, uint32_t(payload.size()));
	// The header writers set the FIN bit, so a frame that is not the last has it cleared here:
	// TEXT goes from 0x81 to 0x01.
	if (!fin)
		h.data[0] &= 0x7f;
	std::string out(reinterpret_cast<char *>(h.data), h.size);
	std::string body = payload;
	if (key)
		mask(&body[0], payload.data(), payload.size(), key);
	return out + body;
}

// The non-const reference keeps temporaries out, because the buffer is made from the string's own
// storage.
Buffer buffer_of(std::string &s) { return Buffer(&s[0], uint32_t(s.size())); }

class WebSocketFrames : public ::testing::Test
{
protected:
	gorvane_test::TestAllocator a;
};

TEST_F(WebSocketFrames, header_sizes_by_payload_length)
{
	// Columns are payload length, header size and second header byte. Up to 125 the second byte is
	// the length itself; 126 announces two length bytes (2 + 2 = 4) and 127 announces eight (2 + 8
	// = 10).
	const uint32_t table[][3] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
	for (const auto &row : table) {
		const HeaderBytes h = write_header(TEXT, row[0]);
		EXPECT_EQ(h.size, row[1]) << row[0];
		EXPECT_EQ(h.data[0], 0x81) << row[0];
		EXPECT_EQ(h.data[1], row[2]) << row[0];
		EXPECT_FALSE(h.masked);
		const Option<Header> back = parse_header(Buffer((char *)h.data, h.size));
		ASSERT_TRUE(back.is_some());
		EXPECT_EQ(back.value().size, row[0]);
		EXPECT_EQ(back.value().header_size, row[1]);
		EXPECT_EQ(back.value().fin, 1u);
	}
	// 70000 needs the eight-byte length, so the header is 2 + 8 + 4 = 14 bytes and the key starts
	// at offset 10.
	const HeaderBytes m = write_masked_header(BINARY, 70000, KEY);
	EXPECT_EQ(m.size, 14u);
	EXPECT_TRUE(m.masked);
	EXPECT_EQ(m.data[1], 0x80 | 127);
	EXPECT_EQ(std::memcmp(m.data + 10, KEY, 4), 0);
}

TEST_F(WebSocketFrames, every_proper_prefix_needs_more_data)
{
	// The header takes 2 + 2 + 4 = 8 bytes and the whole frame 308, so the loop ends at 307, one
	// byte short.
	std::string f = frame(TEXT, std::string(300, 'q'), true, KEY);
	for (uint32_t n = 0; n < f.size(); ++n) {
		Buffer b(&f[0], n);
		Fragment fragment(a);
		Frame out(a);
		// A marker value: an incomplete frame must leave the output untouched.
		out.opcode = 77;
		const ParseResult r = parse_frame(b, fragment, out);
		EXPECT_EQ(r.result, ParseResultCode::NEED_MORE_DATA) << n;
		EXPECT_EQ(r.consumed, 0u);
		EXPECT_EQ(out.opcode, 77u);
		// The frame size is known as soon as the eighth header byte is there, long before the
		// payload is complete. Until then it is 0.
		if (n < 8)
			EXPECT_EQ(frame_size(b), 0u) << n;
		else
			EXPECT_EQ(frame_size(b), f.size()) << n;
	}
	// A 126-length header with 3 of its 4 bytes.
	std::string h = frame(TEXT, std::string(200, 'x'));
	EXPECT_TRUE(parse_header(Buffer(&h[0], 3)).is_none());
	// Four bytes are the full header, and the length can be read from it without a single payload
	// byte.
	EXPECT_EQ(parse_header(Buffer(&h[0], 4)).value().size, 200u);
}

TEST_F(WebSocketFrames, masked_frame_is_unmasked)
{
	std::string f = frame(TEXT, "Hello", true, KEY);
	const Header h = parse_header(buffer_of(f)).value();
	EXPECT_EQ(h.masked, 1u);
	EXPECT_EQ(std::memcmp(h.mask, KEY, 4), 0);
	Fragment fragment(a);
	Frame out(a);
	const ParseResult r = parse_frame(buffer_of(f), fragment, out);
	EXPECT_EQ(r.result, ParseResultCode::FRAME);
	// The mask key counts as header: 2 + 4 + 5 = 11 bytes.
	EXPECT_EQ(r.consumed, f.size());
	EXPECT_EQ(out.opcode, uint32_t(TEXT));
	ASSERT_EQ(out.data.size(), 5u);
	// Built from the bare pointer, so this also needs a zero byte right after the five counted
	// ones.
	EXPECT_EQ(std::string(out.data.begin()), "Hello");
}

TEST_F(WebSocketFrames, mask_equals_the_bytewise_definition)
{
	// The fixed seed makes a failing length repeatable.
	std::mt19937 rng(3);
	std::vector<uint32_t> lengths;
	for (uint32_t n = 0; n <= 40; ++n)
		lengths.push_back(n);
	// Around the widths of the vector loops.
	for (uint32_t n :
		{63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u, 300u, 511u, 512u, 513u, 1000u, 4099u})
		lengths.push_back(n);
	for (uint32_t n : lengths) {
		// The extra byte makes room for the one-byte offset used below.
		std::string in(n + 1, 0), out(n + 1, 0);
		for (char &c : in)
			c = char(rng());
		// Start one byte in, so the words are unaligned.
		mask(&out[1], &in[1], n, KEY);
		// The key phase counts from the start of the payload, not from an aligned address: byte 5
		// uses KEY[1], 0xfa.
		for (uint32_t i = 0; i < n; ++i)
			ASSERT_EQ(uint8_t(out[1 + i]), uint8_t(uint8_t(in[1 + i]) ^ KEY[i % 4])) << n << " " << i;
		// Source and destination are the same here, so masking must work in place; a second XOR
		// with the same key restores the input.
		mask(&out[1], &out[1], n, KEY);
		EXPECT_EQ(out.substr(1), in.substr(1));
	}
}

TEST_F(WebSocketFrames, fragments_are_joined_under_the_first_opcode)
{
	std::string stream =
		frame(TEXT, "Hel", false) + frame(CONTINUATION, "lo, ", false) + frame(CONTINUATION, "world");
	Fragment fragment(a);
	Frame out(a);
	uint32_t at = 0;
	// The opcode expected after each frame: 0 while the message is incomplete, then 1 (TEXT) from
	// the first frame. It is indexed and not read as a C string, as it starts with zeros.
	const char *expected_opcodes = "\x00\x00\x01";
	for (int i = 0; i < 3; ++i) {
		// The frames are 5, 6 and 7 bytes long, so the reads start at 0, 5 and 11 and end at 18.
		const ParseResult r = parse_frame(Buffer(&stream[at], uint32_t(stream.size() - at)), fragment, out);
		ASSERT_EQ(r.result, ParseResultCode::FRAME);
		at += r.consumed;
		EXPECT_EQ(out.opcode, uint32_t(expected_opcodes[i])) << i;
		if (i < 2) {
			EXPECT_TRUE(out.data.empty());
		}
	}
	EXPECT_EQ(at, stream.size());
	ASSERT_EQ(out.data.size(), 12u);
	// The byte after the 12 counted ones is a terminator, which the next line relies on.
	EXPECT_EQ(out.data.begin()[12], 0);
	EXPECT_EQ(std::string(out.data.begin()), "Hello, world");
	// A finished message empties the fragment state, ready for the next one.
	EXPECT_EQ(fragment.opcode, 0u);
	EXPECT_TRUE(fragment.data.empty());
}

TEST_F(WebSocketFrames, control_frames_between_fragments_stand_alone)
{
	std::string stream =
		frame(BINARY, "ab", false, KEY) + frame(PING, "p!", true, KEY) + frame(CONTINUATION, "cd", true, KEY);
	Fragment fragment(a);
	Frame out(a);
	uint32_t at = 0;
	std::string seen;
	for (int i = 0; i < 3; ++i) {
		const ParseResult r = parse_frame(Buffer(&stream[at], uint32_t(stream.size() - at)), fragment, out);
		ASSERT_EQ(r.result, ParseResultCode::FRAME);
		at += r.consumed;
		seen += std::to_string(out.opcode) + ":" + std::string(out.data.begin(), out.data.size()) + ";";
	}
	// The first fragment reports nothing yet, the ping (opcode 9) comes through whole with its own
	// payload, and the continuation completes "abcd" under BINARY (2). Had the ping touched the
	// fragment, its bytes would show up in the last entry.
	EXPECT_EQ(seen, "0:;9:p!;2:abcd;");
}

TEST_F(WebSocketFrames, a_new_message_inside_a_fragmented_one_is_a_protocol_error)
{
	std::string stream = frame(TEXT, "ab", false) + frame(TEXT, "cd");
	Fragment fragment(a);
	Frame out(a);
	ParseResult r = parse_frame(buffer_of(stream), fragment, out);
	ASSERT_EQ(r.result, ParseResultCode::FRAME);
	r = parse_frame(Buffer(&stream[r.consumed], uint32_t(stream.size() - r.consumed)), fragment, out);
	EXPECT_EQ(r.result, ParseResultCode::PROTOCOL_ERROR);
	EXPECT_EQ(r.consumed, 0u);
	// The refused frame is neither consumed nor appended; the part gathered earlier stays as it
	// was.
	EXPECT_EQ(std::string(fragment.data.begin(), fragment.data.size()), "ab");
}

TEST_F(WebSocketFrames, an_empty_first_fragment_still_starts_a_message)
{
	// After the first frame there is no payload to keep, yet its opcode must survive for the last
	// frame to report TEXT.
	std::string stream = frame(TEXT, "", false) + frame(CONTINUATION, "xyz");
	Fragment fragment(a);
	Frame out(a);
	ParseResult r = parse_frame(buffer_of(stream), fragment, out);
	r = parse_frame(Buffer(&stream[r.consumed], uint32_t(stream.size() - r.consumed)), fragment, out);
	EXPECT_EQ(out.opcode, uint32_t(TEXT));
	EXPECT_EQ(std::string(out.data.begin()), "xyz");
}

TEST_F(WebSocketFrames, oversized_frames_and_messages_are_results_not_crashes)
{
	// 2^40 bytes announced.
	uint8_t h[10] = {0x82, 127, 0, 0, 1, 0, 0, 0, 0, 0};
	const Header header = parse_header(Buffer((char *)h, 10)).value();
	EXPECT_EQ(header.too_large, 1u);
	EXPECT_EQ(frame_size(Buffer((char *)h, 10)), TOO_LARGE_FRAME_SIZE);
	Fragment fragment(a);
	Frame out(a);
	// Only the ten header bytes are present, yet the answer is not NEED_MORE_DATA: the size is
	// judged before waiting for the payload.
	EXPECT_EQ(parse_frame(Buffer((char *)h, 10), fragment, out).result, ParseResultCode::TOO_LARGE);
	// Exactly INT_MAX is still a size.
	uint8_t edge[10] = {0x82, 127, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff};
	EXPECT_EQ(parse_header(Buffer((char *)edge, 10)).value().size, 2147483647u);

	// The limit counts the whole message, across fragments.
	std::string stream =
		frame(BINARY, std::string(60, 'a'), false) + frame(CONTINUATION, std::string(60, 'b'));
	// With a limit of 100 the first 60 bytes pass, and the second 60 would make 120.
	ParseResult r = parse_frame(buffer_of(stream), fragment, out, 100);
	ASSERT_EQ(r.result, ParseResultCode::FRAME);
	EXPECT_EQ(
		parse_frame(Buffer(&stream[r.consumed], uint32_t(stream.size() - r.consumed)), fragment, out, 100)
			.result,
		ParseResultCode::TOO_LARGE);
	std::string big = frame(BINARY, std::string(101, 'c'));
	// An empty fragment state, so the 101 bytes break the limit by themselves and not by adding to
	// the earlier message.
	Fragment fresh(a);
	EXPECT_EQ(parse_frame(buffer_of(big), fresh, out, 100).result, ParseResultCode::TOO_LARGE);
}

TEST_F(WebSocketFrames, two_frames_in_one_buffer_consume_only_the_first)
{
	std::string stream = frame(TEXT, "one") + frame(TEXT, "two");
	Fragment fragment(a);
	Frame out(a);
	const ParseResult r = parse_frame(buffer_of(stream), fragment, out);
	// Two header bytes and three of payload; the second frame is left for another call.
	EXPECT_EQ(r.consumed, 5u);
	EXPECT_EQ(std::string(out.data.begin()), "one");
}

TEST_F(WebSocketFrames, reserved_bits_do_not_change_the_opcode)
{
	std::string f = frame(BINARY, "x");
	// 0x82 becomes 0xf2. The opcode is the low four bits, which remain 2.
	f[0] = char(uint8_t(f[0]) | 0x70);
	EXPECT_EQ(parse_header(buffer_of(f)).value().opcode, uint32_t(BINARY));
}

TEST_F(WebSocketFrames, handshake_request_text)
{
	char *text = handshake_request("10.0.0.2", 14030, "/fileserver", "dGhlIHNhbXBsZSBub25jZQ==", a);
	EXPECT_STREQ(text,
		"GET /fileserver HTTP/1.1\r\nHost: 10.0.0.2:14030\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
		"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
	// The caller owns the returned text and frees it through the allocator it passed in.
	a.deallocate(text);
}

} // namespace
