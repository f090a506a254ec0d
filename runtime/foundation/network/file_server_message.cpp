/*
 * Builds requests and reads replies as flat bytes, formats the HTTP upgrade, and checks install
 * paths. A Request starts with its header and grows by appending, so fields must be added in the
 * order the server reads them. A ReplyReader moves one cursor through the reply, and its typed
 * reads go through take, which holds the bounds check.
 */
#include "foundation/network/file_server_message.h"

#include "foundation/error/assert.h"

#include <cstdio>
#include <cstring>

namespace gorvane {
namespace file_server {

// The sample nonce of RFC 6455 in base64. The client does not check the accept value, so the key
// needs to be neither fresh nor secret.
static const char UPGRADE_KEY[] = "dGhlIHNhbXBsZSBub25jZQ==";

Request::Request(Allocator &a, uint32_t type) : _bytes(a)
{
	const FileServerMessage header = {type, 0};
	append(&header, sizeof(header));
}

Request &Request::text(const char *s)
{
	append(s, uint32_t(strlen(s)) + 1);
	return *this;
}

Request &Request::u32(uint32_t value)
{
	append(&value, sizeof(value));
	return *this;
}

void Request::append(const void *p, uint32_t n)
{
	const uint32_t at = _bytes.size();
	_bytes.resize(at + n);
	memcpy(_bytes.begin() + at, p, n);
}

ReplyReader::ReplyReader(Reply reply)
	: _reply(reply), _cursor(reinterpret_cast<const char *>(reply.message) + sizeof(FileServerMessage)),
	  _left(reply.size - uint32_t(sizeof(FileServerMessage)))
{
	// The transport takes in no message shorter than its header.
	GV_ASSERT(reply.size >= sizeof(FileServerMessage));
}

void ReplyReader::fail()
{
	GV_ERROR("Short reply from the file server (type 0x%x, id %u, %u bytes)", _reply.message->type,
		_reply.message->id, _reply.size);
}

const char *ReplyReader::take(uint32_t n)
{
	// Compared before the cursor moves, so `_left` cannot wrap below zero. With 6 bytes left, a
	// u32 leaves 2 and a following u64 fails.
	if (n > _left)
		fail();
	const char *p = _cursor;
	_cursor += n;
	_left -= n;
	return p;
}

uint32_t ReplyReader::u32()
{
	uint32_t v;
	// memcpy because a field that follows a text can start at any alignment.
	memcpy(&v, take(sizeof(v)), sizeof(v));
	return v;
}

int32_t ReplyReader::i32()
{
	int32_t v;
	memcpy(&v, take(sizeof(v)), sizeof(v));
	return v;
}

uint64_t ReplyReader::u64()
{
	uint64_t v;
	memcpy(&v, take(sizeof(v)), sizeof(v));
	return v;
}

const char *ReplyReader::text()
{
	// The search stops at the reply's last byte, so an unterminated text fails instead of running
	// on.
	const void *end = memchr(_cursor, 0, _left);
	if (!end)
		fail();
	return take(uint32_t(static_cast<const char *>(end) - _cursor) + 1);
}

const char *ReplyReader::bytes(uint32_t n) { return take(n); }

uint32_t format_upgrade_request(char *buffer, uint32_t size, const char *host, int32_t port)
{
	const int n = snprintf(buffer, size,
		"GET /fileserver HTTP/1.1\r\nHost: %s:%i\r\nUpgrade: websocket\r\nConnection: "
		"Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
		host, port, UPGRADE_KEY);
	// snprintf returns the length it needed, so n equal to size already means the last character
	// was cut off to fit the zero.
	GV_ASSERT_MESSAGE(n >= 0 && uint32_t(n) < size,
		"File server host text too long for the upgrade request: `%.64s...`", host);
	return uint32_t(n);
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

} // namespace

bool is_install_path_inside(const char *path)
{
	if (!*path || is_separator(path[0]))
		return false;
	if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':')
		return false;
	const char *p = path;
	while (*p) {
		const char *end = p;
		while (*end && !is_separator(*end))
			++end;
		const size_t n = size_t(end - p);
		// Only a whole component counts: `a/../b` is refused, while `a/..b` passes.
		if (n == 2 && p[0] == '.' && p[1] == '.')
			return false;
		p = *end ? end + 1 : end;
	}
	return true;
}

} // namespace file_server
} // namespace gorvane
