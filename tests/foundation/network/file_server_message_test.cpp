/*
 * Checks the packing of requests, the unpacking of replies, the WebSocket upgrade text and the
 * rule for install paths, all without a network. Replies are laid out by hand in memory and given
 * straight to `ReplyReader`, which walks through them field by field. Reads that must end the
 * process run in a child, which is expected to leave with code 1 and a message naming the reply.
 */
#include "foundation/network/file_server_message.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;
using namespace gorvane::file_server;
using namespace gorvane_test;

namespace {

// A reply block of exactly the message's size, so that ASan sees any read past it.
struct ReplyBlock
{
	// Lays out the type at byte 0, the id at byte 4 and the payload from byte 8. `reply.size`
	// counts the header too, so an empty payload gives 8.
	explicit ReplyBlock(const std::string &payload, uint32_t type = 0x200, uint32_t id = 7)
	{
		bytes = new char[8 + payload.size()];
		memcpy(bytes, &type, 4);
		memcpy(bytes + 4, &id, 4);
		memcpy(bytes + 8, payload.data(), payload.size());
		reply.message = reinterpret_cast<FileServerMessage *>(bytes);
		reply.size = uint32_t(8 + payload.size());
	}
	// `reply.message` points into this memory, so a reader must not be used after its block is
	// gone.
	~ReplyBlock() { delete[] bytes; }
	char *bytes;
	Reply reply;
};

std::string u32_bytes(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

} // namespace

TEST(file_server_message, a_request_is_the_header_then_texts_with_their_zero_and_little_endian_numbers)
{
	TestAllocator a;
	Request r(a, READ);
	r.u32(0x01020304).text("a/b");
	// Four bytes each for the type, the zero id, the number and the text with its zero make 16;
	// the length is given because the literal holds zeros. It is split before `a/b` because `a` is
	// a hexadecimal digit and would be taken into `\x01`.
	const std::string expected = std::string("\x07\0\0\0\0\0\0\0\x04\x03\x02\x01"
											 "a/b\0",
		16);
	EXPECT_EQ(std::string(r.data(), r.size()), expected);
}

TEST(file_server_message, a_reply_reads_its_fields_in_order)
{
	ReplyBlock block(
		u32_bytes(9) + u32_bytes(uint32_t(-5)) + std::string("x\0yz\0", 5) + std::string(8, '\xff') + "tail");
	ReplyReader r(block.reply);
	EXPECT_EQ(r.u32(), 9u);
	EXPECT_EQ(r.i32(), -5);
	EXPECT_STREQ(r.text(), "x");
	EXPECT_STREQ(r.text(), "yz");
	// Eight bytes of 0xff are the hash value that stands for a file the server does not have.
	EXPECT_EQ(r.u64(), NO_SUCH_FILE_HASH);
	EXPECT_EQ(std::string(r.bytes(4), 4), "tail");
}

struct ShortCase
{
	const char *name;
	std::string payload;
	void (*read)(ReplyReader &);
};

TEST(file_server_message, a_reply_too_short_for_its_fields_is_fatal_before_any_byte_past_it_is_read)
{
	const ShortCase cases[] = {
		{"flag", std::string(3, '\1'), [](ReplyReader &r) { r.u32(); }},
		{"hash", std::string(7, '\1'), [](ReplyReader &r) { r.u64(); }},
		{"open size", u32_bytes(1) + "\1\1", [](ReplyReader &r) { r.u32(), r.i32(); }},
		{"text without its zero", "abc", [](ReplyReader &r) { r.text(); }},
		{"last listed path cut", u32_bytes(2) + std::string("a\0b", 3),
			[](ReplyReader &r) {
				// The count promises two paths. The first, `a`, is complete; `b` lacks its zero,
				// so the second `text()` must be fatal.
				for (uint32_t n = r.u32(); n; --n)
					r.text();
			}},
		{"read data", std::string(100, 'd'), [](ReplyReader &r) { r.bytes(101); }},
		{"nothing", "", [](ReplyReader &r) { r.u32(); }},
	};
	for (const ShortCase &c : cases) {
		ReplyBlock block(c.payload, 0x205, 12);
		// The message gives the size with the header: the 3-byte flag case reports 11 bytes.
		const std::string size = std::to_string(8 + c.payload.size());
		EXPECT_EXIT(
			{
				ReplyReader r(block.reply);
				c.read(r);
			},
			::testing::ExitedWithCode(1),
			"Short reply from the file server \\(type 0x205, id 12, " + size + " bytes\\)")
			<< c.name;
	}
}

TEST(file_server_message, the_upgrade_request_is_exact_and_a_host_that_does_not_fit_is_fatal)
{
	char buffer[1024];
	const uint32_t n = format_upgrade_request(buffer, sizeof(buffer), "files.local", 8765);
	const std::string expected =
		"GET /fileserver HTTP/1.1\r\nHost: files.local:8765\r\nUpgrade: websocket\r\n"
		"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
		"Sec-WebSocket-Version: 13\r\n\r\n";
	EXPECT_EQ(std::string(buffer, n), expected);
	EXPECT_EQ(buffer[n], '\0');

	// The longest host that still fits, and one more character.
	const uint32_t room = uint32_t(sizeof(buffer) - 1 - (expected.size() - strlen("files.local")));
	// The request above has 165 characters, 154 without its host. With one of the 1024 bytes kept
	// for the closing zero, 869 remain for the host, and such a request fills all 1023.
	EXPECT_EQ(format_upgrade_request(buffer, sizeof(buffer), std::string(room, 'h').c_str(), 8765), 1023u);
	const std::string too_long(room + 1, 'h');
	EXPECT_EXIT(format_upgrade_request(buffer, sizeof(buffer), too_long.c_str(), 8765),
		::testing::ExitedWithCode(1), "File server host text too long for the upgrade request");
}

TEST(file_server_message, install_paths_must_stay_inside_the_install_folder)
{
	// A `..` counts only as a whole path part, so `a..b/..c/d..` passes while `sub/..` fails even
	// though it climbs no higher than the folder itself. Both slashes separate parts, and a
	// leading slash, a drive letter or an empty path is turned down.
	const struct
	{
		const char *path;
		bool inside;
	} cases[] = {
		{"a.txt", true},
		{"sub/dir/b.bin", true},
		{"sub\\b.bin", true},
		{"a..b/..c/d..", true},
		{"./a", true},
		{"../a", false},
		{"..", false},
		{"sub/../../a", false},
		{"sub\\..\\..\\a", false},
		{"sub/..", false},
		{"/etc/passwd", false},
		{"\\server\\share", false},
		{"C:/windows", false},
		{"c:a", false},
		{"", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(is_install_path_inside(c.path), c.inside) << c.path;
}
