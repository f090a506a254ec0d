#pragma once

// FileClient: files read from a file server over TCP instead of the local disk.
//
// Protocol: each request is one compact JSON object and a line feed, with "command" and "id" (0 for
// a client's first request, then one more each time); each reply is one line of JSON with the "id"
// of the request it answers, in any order. A reply with "data" N is followed by exactly N raw bytes.
// "connect" is the first request of a connection.
//
// Threads: callers queue a request and wait on its own event; one worker thread ("file_client")
// sends queued requests and parses replies. The request lock guards the queue, the pending and the
// reply lists; the worker alone owns the socket, both rings and the scratch buffer. A read's bytes
// go to its target under the request lock and only while its caller still waits.
//
// What the server sends is checked, never trusted:
// - a reply that does not parse, has no integer "id", a "data" that is not a count, a line longer
//   than the input ring or a count larger than any read are connection failures;
// - bytes reach a target only for the pending "read" of that id and only up to its size; a reply
//   for an id nobody waits for is dropped (its bytes read and discarded);
// - when the connection fails (closed, a receive or send error, bad input) every queued and pending
//   caller wakes with a failure, and so does every later request;
// - a caller waits at most the reply time limit, a connect tries at most the connect time limit.
// Failures are logged (system "FileClient") and answered as failures: exists false, size -1, an
// empty input buffer, a remote file that is not open. A read past 2^31 - 1 bytes fails (positions
// travel as 32-bit integers), and so does a file whose size the server gives as negative.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/shared_ptr.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/file_client_ring_buffer.h"
#include "foundation/network/socket.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "foundation/thread/thread_manager.h"

#include <atomic>
#include <cstdint>

namespace gorvane {

class FileClient;

// One queued, pending or answered request.
struct FileClientRequest
{
	explicit FileClientRequest(Allocator &allocator)
		: message(allocator), id(0), target(nullptr), target_size(0), done(nullptr), failed(false)
	{}

	// The request; after wait_reply, the reply.
	DynamicConfigValue message;
	uint32_t id;
	// Where the bytes of a "read" reply go, and how many it takes at most.
	uint8_t *target;
	uint32_t target_size;
	// Set once the reply (or the failure) is listed; null once its caller stopped waiting.
	Event *done;
	bool failed;
};

struct RemoteFile
{
	FileClient *client;
	uint32_t handle;
	uint64_t size;
	uint64_t position;
	// False when the server did not open the file.
	bool opened;
};

// The server's port, how long a connect keeps trying and how long a caller waits for its reply;
// read when a client is made. Defaults: 14040, 30 s, 30 s.
struct FileClientSettings
{
	uint16_t port;
	float connect_seconds;
	float reply_seconds;
};
void set_file_client_settings(FileClientSettings limits);
FileClientSettings file_client_settings();

class FileClient
{
public:
	static constexpr uint32_t OUTPUT_RING_BYTES = 65536;
	static constexpr uint32_t INPUT_RING_BYTES = 1048576;
	static constexpr uint32_t SCRATCH_BYTES = 65536;
	// The most bytes one "read" asks for.
	static constexpr uint32_t MAX_READ = 65536;
	// The last byte a read may reach.
	static constexpr uint64_t MAX_POSITION = 0x7fffffff;

	FileClient(ThreadManager &threads, Allocator &allocator);
	virtual ~FileClient();
	FileClient(const FileClient &) = delete;
	FileClient &operator=(const FileClient &) = delete;

	// Connects (retrying each second within the connect time limit), starts the worker and sends
	// "connect"; the server's "success". The cache parameters are taken and have no effect.
	virtual bool connect(const char *project, bool bundled, SocketAddress address, int32_t unused_a,
		bool drop_after_connect, const char *cache_root, int32_t unused_b, bool clear_cache);
	virtual bool exists(const char *file);
	// -1 when the size is unknown (no answer, or a negative one).
	virtual int32_t size(const char *file);
	// Reports "File does not exist %s" (condition "exists(file)") for a file the server lacks; empty
	// when the server cannot be asked or does not open the file.
	virtual SharedPtr<InputBuffer> open_input(const char *path, Allocator &allocator);

	// "" when unknown.
	DynamicString hash(const char *file);
	RemoteFile open(const char *file);
	RemoteFile raw(const char *file);
	// Waits for the server's answer.
	void close(uint32_t handle);
	// Queues a read of `size` (at most MAX_READ) bytes at `position` into `target` as `r`; false,
	// queuing nothing, when the bytes lie past MAX_POSITION.
	bool read(uint32_t handle, uint8_t *target, uint64_t position, uint32_t size, FileClientRequest &r);
	// Copies every file the server lists into the destination, below it. An entry that cannot be
	// installed (a name outside the destination, a folder that cannot be made, a folder of its name,
	// bytes that stopped coming) is logged, its name escaped, and the install goes on with the next.
	void install(const FileSystem &destination);

	// Gives r an id and a done event and queues it.
	void request(FileClientRequest &r);
	// Waits for r's reply and puts it into r (false: r failed or timed out; r keeps its request).
	// Frees r's done event either way.
	bool wait_reply(FileClientRequest &r);
	// The request and its wait; false on failure.
	bool call(FileClientRequest &r);
	// False once the connection failed.
	bool connected();

	Allocator &allocator() { return _allocator; }

private:
	bool ask_exists(const char *file, bool &exists);
	RemoteFile open_remote(const char *command, const char *file);
	bool open_socket();
	bool connect_socket(SocketAddress address);

	static void worker_entry(void *client);
	void worker_loop();
	void send_one();
	bool send_all(const uint8_t *bytes, uint32_t n);
	bool receive_one();
	bool receive();
	bool wait_readable(float seconds);
	bool wait_for_reply(float seconds);
	bool take_data(uint32_t n, uint8_t *out);
	void deliver(const DynamicConfigValue &reply, uint32_t id, uint32_t data_bytes, bool data_accepted);
	void fail_connection(const char *reason);
	void fail_record(FileClientRequest &r);
	FileClientRequest *find_pending(uint32_t id);
	void remove_pending(FileClientRequest *p);
	void cancel(uint32_t id);

	void queue_push(const FileClientRequest &r);
	bool queue_pop(FileClientRequest &r);

	ThreadManager *_threads;
	TraceAllocator _allocator;
	uint32_t _worker;
	ThreadHandle _worker_handle;
	std::atomic<bool> _quit;
	Event _wakeup;
	CriticalSection _request_lock;
	Vector<FileClientRequest> _queue;
	uint32_t _queue_head;
	uint32_t _queue_count;
	Vector<FileClientRequest> _pending;
	Vector<FileClientRequest> _replies;
	bool _broken;
	Socket _socket;
	file_client_buffers::RawRingBuffer _output;
	file_client_buffers::RawRingBuffer _input;
	Vector<uint8_t> _scratch;
	Vector<uint8_t> _data;
	CriticalSection _id_lock;
	uint32_t _next_id;
	FileClientSettings _settings;
};

// Connects the process-wide client to the host (on the settings' port) for the project; the routing switch
// use_file_client is on while it is connected. False, with the reason logged, for an empty host
// or project, a host that does not resolve, a server that cannot be reached within the time limit
// or refuses the project. drop_after_connect destroys the client again at once.
bool make_file_client(const char *host, const char *project, bool bundled, Allocator &allocator,
	ThreadManager &threads, int32_t unused_a, bool drop_after_connect, const char *cache_root,
	int32_t unused_b, bool clear_cache);
// Destroys the process-wide client and clears the routing; nothing without one.
void destroy_file_client();
// The process-wide client, null for none.
FileClient *file_client_instance();

} // namespace gorvane
