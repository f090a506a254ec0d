#pragma once

// The messages between the file-server client and a file server. Every request and every reply is
// one binary WebSocket message: a FileServerMessage header (u32 type, u32 id, little-endian,
// packed) followed by the payload of its type. Texts travel with their terminating zero.
//
//   type  request       payload                      reply payload
//   0     hello         hello text [, extra text]    a text; reply type 0x101 is a refusal
//   1     install list  -                            u32 count, count texts
//   2     exists        path                         u32 flag; true only in a reply of type 0x102
//   3     hash          path                         u64; all bits set: no such file
//   4     size          path                         u32
//   5     open          path                         u32 handle, i32 size; negative: no such file
//   6     close         u32 handle                   anything
//   7     read          u32 handle, offset, size     the bytes
//
// A server is a peer, not a part of this process: the client checks every reply against its size
// before it reads a field, and every path it is told to write to.

#include "foundation/collection/array.h"

#include <cstdint>

namespace gorvane {

#pragma pack(push, 1)
struct FileServerMessage
{
	uint32_t type;
	uint32_t id;
};
#pragma pack(pop)

namespace file_server {

enum RequestType : uint32_t
{
	HELLO = 0,
	INSTALL_LIST = 1,
	EXISTS = 2,
	HASH = 3,
	SIZE = 4,
	OPEN = 5,
	CLOSE = 6,
	READ = 7,
};

constexpr uint32_t HELLO_REFUSED = 0x101;
constexpr uint32_t EXISTS_REPLY = 0x102;
constexpr uint64_t NO_SUCH_FILE_HASH = ~uint64_t(0);

// A received reply: one block holding the whole message, header included, and its size.
struct Reply
{
	FileServerMessage *message = nullptr;
	uint32_t size = 0;
};

// A request being built: the header (its id is filled in when it is posted), then the payload.
class Request
{
public:
	Request(Allocator &a, uint32_t type);
	Request &text(const char *s);
	Request &u32(uint32_t value);

	char *data() { return _bytes.begin(); }
	uint32_t size() const { return _bytes.size(); }

private:
	void append(const void *p, uint32_t n);
	Array<char> _bytes;
};

// Reads the payload of a reply front to back. Each read first checks that the reply holds the
// bytes; a reply too short for what its type must hold is fatal ("Short reply from the file
// server ..."), never a read past the reply's block.
class ReplyReader
{
public:
	explicit ReplyReader(Reply reply);
	uint32_t u32();
	int32_t i32();
	uint64_t u64();
	// A text that ends inside the reply.
	const char *text();
	// n bytes.
	const char *bytes(uint32_t n);

private:
	void fail();
	const char *take(uint32_t n);
	Reply _reply;
	const char *_cursor;
	uint32_t _left;
};

// Writes the WebSocket upgrade request for the host text and port, with its zero, into the buffer
// and returns its length. A host text that would not leave the request within `size` bytes is
// fatal ("File server host text too long ...").
uint32_t format_upgrade_request(char *buffer, uint32_t size, const char *host, int32_t port);

// True when a path from the server names a place inside the folder it is installed to: relative,
// no drive, not empty, and no ".." component (both '/' and '\\' separate components).
bool is_install_path_inside(const char *path);

} // namespace file_server
} // namespace gorvane
