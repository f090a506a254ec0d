#pragma once

// FileClientImplementation: the file-server client. It connects to the first reachable configured
// host, upgrades the TCP connection to a WebSocket, says hello and then exchanges request and reply
// messages (file_server_message.h) with the server.
//
// Transport: requests are posted as unmasked binary frames through a 64 KiB output ring and sent at
// once (waiting for the socket when it cannot take them all); received bytes collect in a 1 MiB
// input ring, never more than it has room for, whole frames are decoded from it and every binary
// message becomes a reply in `_replies`. Replies come in request order, one per request;
// each waiter takes its own id out of the list. Every transport step runs under `_lock`, which is
// re-entrant, so any thread may post and wait; a waiter polls the non-blocking socket while it
// holds the lock.
//
// Failures of the server or the connection are fatal: a close frame ("File server closed"), a
// connection that ends or fails ("connection dropped.."), a reply out of order, a frame or reply
// larger than the input ring (fragments joined), a frame that breaks the protocol, a reply shorter
// than its type requires, a refused hello, and a server that keeps the connection but does not
// answer within the configured time-out (the message names what was awaited). Waiting sleeps on
// the socket; it never spins.
//
// With a cache folder, every file opened is first copied whole into the cache under the name of
// its content hash ("%016llx") and read from there; a file already cached is not fetched again.

#include "foundation/collection/option.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/file_client.h"
#include "foundation/network/file_server_message.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "foundation/network/websocket.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class FileClientImplementation;

// A file opened on the server, copied by value.
struct NetworkFile
{
	FileClientImplementation *client = nullptr;
	uint32_t handle = 0;
	uint64_t size = 0;
	uint64_t position = 0;
};

class FileClientImplementation : public FileClient
{
public:
	static constexpr uint32_t OUTPUT_RING_SIZE = 65536;
	static constexpr uint32_t INPUT_RING_SIZE = 1048576;
	static constexpr uint32_t TMP_BUFFER_SIZE = 65536;
	static constexpr uint32_t COPY_BUFFER_SIZE = 65536;
	// A reply is never larger than the input ring: that is all an unfragmented one can be, and
	// fragments must not make it more.
	static constexpr uint32_t MAX_REPLY_SIZE = INPUT_RING_SIZE;

	// The transport state; reached only through a Lock.
	struct Vars
	{
		explicit Vars(Allocator &a);
		~Vars();

		uint32_t _request_ids = 0;
		uint32_t _reply_ids = 0;
		char *_cache_buffer = nullptr;
		RawRingBuffer _output;
		RawRingBuffer _input;
		Array<char> _tmp_buffer;
		websocket::Fragment _fragment;
		Array<file_server::Reply> _replies;
	};

	// Holds `_lock` for its scope and gives the transport state.
	class Lock
	{
	public:
		explicit Lock(FileClientImplementation &client) : _hold(client._lock), vars(client.vars) {}
		CriticalSectionHolder _hold;
		Vars &vars;
	};

	explicit FileClientImplementation(Allocator &backing);
	~FileClientImplementation() override;

	const char *connect(const FileClientConfig &config) override;
	void install(const char *directory) override;
	bool exists(const char *path) override;
	uint32_t size(const char *path) override;
	SharedPtr<InputBuffer> open_input(const char *path, Allocator &a) override;
	DynamicString resolved_path(const char *path, Allocator &a) override;

	// None when the server has no such file.
	Option<uint64_t> hash(const char *path);
	// Fatal "File does not exist `%s`" when the server reports no such file (a negative size).
	NetworkFile open_remote(const char *path);
	void close_remote(NetworkFile file);
	// Posts a read and returns its id at once. Reads address the file with 32 bits: a position or
	// an end beyond that is fatal.
	uint32_t async_read(const NetworkFile &file, uint64_t position, uint32_t size);
	// Waits for the read, copies its bytes and advances the file's position.
	void async_read_finish(NetworkFile &file, uint32_t id, char *destination, uint32_t size);
	// async_read_finish when the reply has come; false, without waiting, when it has not.
	bool try_async_read_finish(NetworkFile &file, uint32_t id, char *destination, uint32_t size);

	// Transport.
	uint32_t post_request(char *message, uint32_t size);
	// Waits (at most the time-out) for the reply; `what` names the request in the time-out message.
	file_server::Reply wait_for_request(uint32_t id, const char *what = "request");
	bool has_reply(uint32_t id);
	void free_reply(file_server::Reply reply);
	void write_frame(Lock &lock, const void *data, uint32_t size, uint32_t opcode);
	void write_output(Lock &lock, const void *data, uint32_t size);
	void write_input(Lock &lock, const void *data, uint32_t size);
	void flush_output(Lock &lock);
	void receive(Lock &lock);
	// NEED_MORE_DATA, or FRAME with the frame decoded into `frame`.
	websocket::ParseResultCode parse_frame(Lock &lock, websocket::Frame &frame);
	void read_replies(Lock &lock);
	void upgrade(Lock &lock, const char *host, int32_t port);
	// Sleeps until the socket has bytes (or room to send, with `writing`), or ends the process when
	// the deadline (monotonic seconds) has passed: "File server: no %s within %g seconds".
	void await(Lock &lock, double deadline, bool writing, const char *what);
	double deadline() const;

	TraceAllocator _allocator;
	Socket _socket;
	bool _use_cache;
	FileSystem *_cache;
	CriticalSection _lock;
	Vars vars;
	CriticalSection _cache_lock;
	float _timeout_seconds = 60.0f;

private:
	// Posts a request whose payload is the path and waits for its reply.
	file_server::Reply ask(uint32_t type, const char *path);
	void clear_cache();
	// Copies the remote file into the cache under `name`, unless another download got there first.
	void download_to_cache(const char *path, const char *name, Allocator &a);
};

} // namespace gorvane
