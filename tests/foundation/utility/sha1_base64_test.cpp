/*
 * Checks SHA-1 and base64 against published vectors and against command-line tools run on the same
 * seeded random bytes. The helpers turn the C-style calls into functions from string to string, so
 * digests and encodings can be compared directly and chained, as the WebSocket example does. A
 * digest needs the order init, any number of updates, final. The encoder's output size includes a
 * terminator.
 */
#include "foundation/error/error.h"
#include "foundation/utility/base64.h"
#include "foundation/utility/sha1.h"

#include "test_support/literal_pattern.h"
#include "test_support/tool_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

std::string sha1_of(const std::string &s)
{
	Sha1Context c;
	sha1_init(c);
	sha1_update(c, s.data(), uint32_t(s.size()));
	uint8_t digest[20];
	sha1_final(c, digest);
	// The length is given explicitly because a raw digest may contain zero bytes.
	return std::string(reinterpret_cast<char *>(digest), 20);
}

std::string hex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

std::string base64_of(const std::string &s)
{
	std::vector<char> out(base_64_encode_size(int32_t(s.size())));
	base_64_encode(s.data(), uint32_t(s.size()), out.data(), int32_t(out.size()));
	// Reads up to the terminator the encoder wrote, dropping the extra byte that the size
	// includes.
	return std::string(out.data());
}

std::string random_bytes(std::mt19937 &rng, size_t n)
{
	std::string s(n, 0);
	for (char &c : s)
		c = char(rng());
	return s;
}

// Lengths around SHA-1's 64-byte blocks and its 56-byte padding edge, and around base64's groups.
const size_t EDGE_LENGTHS[] = {0, 1, 2, 3, 4, 5, 54, 55, 56, 57, 62, 63, 64, 65, 66, 118, 119, 120, 121, 127,
	128, 129, 191, 192, 193, 1000, 4095, 4096, 4097, 65537};

TEST(sha1, fips_test_vectors)
{
	EXPECT_EQ(hex(sha1_of("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ(hex(sha1_of("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
	// These 56 bytes leave no room in a 64-byte block for the padding marker and the 8-byte
	// length, so a second block is needed.
	EXPECT_EQ(hex(sha1_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
		"84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	EXPECT_EQ(hex(sha1_of(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(sha1, pieces_give_the_same_digest_as_one_update)
{
	std::mt19937 rng(7);
	for (size_t n : EDGE_LENGTHS) {
		const std::string s = random_bytes(rng, n);
		Sha1Context c;
		sha1_init(c);
		size_t at = 0;
		while (at < s.size()) {
			// Pieces of 0 to 69 bytes cover empty updates, partly filled blocks and pieces that
			// cross a block boundary. An empty piece makes no progress, and the loop simply draws
			// again.
			const size_t piece = std::min<size_t>(s.size() - at, rng() % 70);
			sha1_update(c, s.data() + at, uint32_t(piece));
			at += piece;
		}
		uint8_t digest[20];
		sha1_final(c, digest);
		EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), 20), sha1_of(s)) << n;
	}
}

TEST(sha1, final_wipes_the_context)
{
	Sha1Context c;
	sha1_init(c);
	sha1_update(c, "some bytes of a message", 23);
	uint8_t digest[20];
	sha1_final(c, digest);
	const Sha1Context zero = {};
	// The whole context is compared, so neither hash state nor buffered message bytes may remain.
	// It needs sha1_init before another message.
	EXPECT_EQ(std::memcmp(&c, &zero, sizeof(c)), 0);
}

TEST(sha1, agrees_with_openssl_on_random_inputs)
{
	std::mt19937 rng(1234);
	std::vector<size_t> lengths(std::begin(EDGE_LENGTHS), std::end(EDGE_LENGTHS));
	for (int i = 0; i < 20; ++i)
		lengths.push_back(rng() % 5000);
	for (size_t n : lengths) {
		const std::string s = random_bytes(rng, n);
		// With -binary the tool prints the 20 raw bytes that sha1_of returns, not hex text.
		EXPECT_EQ(sha1_of(s), test_support::tool_output("openssl dgst -sha1 -binary", s)) << n;
	}
}

TEST(base64, encode_size)
{
	// Every started group of 3 bytes gives 4 characters, plus the terminator: 20 bytes make 7
	// groups, so 28 + 1 = 29.
	const int32_t table[][2] = {{0, 1}, {1, 5}, {2, 5}, {3, 5}, {4, 9}, {20, 29}};
	for (const auto &row : table)
		EXPECT_EQ(base_64_encode_size(row[0]), row[1]) << row[0];
}

TEST(base64, rfc_4648_vectors)
{
	const char *table[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
		{"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
	for (const auto &row : table)
		EXPECT_EQ(base64_of(row[0]), row[1]) << row[0];
}

TEST(base64, agrees_with_coreutils_on_random_inputs)
{
	std::mt19937 rng(99);
	std::vector<size_t> lengths(std::begin(EDGE_LENGTHS), std::end(EDGE_LENGTHS));
	for (int i = 0; i < 20; ++i)
		lengths.push_back(rng() % 3000);
	for (size_t n : lengths) {
		const std::string s = random_bytes(rng, n);
		// -w0 turns off line wrapping, which would otherwise put newlines into longer outputs.
		EXPECT_EQ(base64_of(s), test_support::tool_output("base64 -w0", s)) << n;
	}
}

TEST(base64, websocket_accept_key_of_the_rfc_6455_example)
{
	const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
	// The raw digest is encoded, not its hex form: 20 bytes give the 28 characters expected here.
	EXPECT_EQ(
		base64_of(sha1_of(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(base64DeathTest, a_buffer_one_byte_short_is_fatal)
{
	error::set_error_mode(4);
	char digest[20] = {};
	char out[29];
	// 28 bytes would hold the characters but not the terminator. The exit happens in a child
	// process, so the test goes on to show that 29 are enough.
	EXPECT_EXIT(base_64_encode(digest, 20, out, 28), ::testing::ExitedWithCode(1),
		test_support::library_assertion_pattern(
			"Assertion failed", "encoded_len >= base_64_encode_size(len)", "base64.cpp"));
	error::set_error_mode(2);
	base_64_encode(digest, 20, out, 29);
	EXPECT_EQ(std::strlen(out), 28u);
}

} // namespace
