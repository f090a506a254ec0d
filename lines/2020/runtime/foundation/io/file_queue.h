#pragma once

// The asynchronous file queue: reads of byte ranges and closes, run in order by a worker thread.
// A caller gets a request id, asks ready() or wait()s, then free()s it. Freeing a request that is
// not ready cancels it: its bytes never reach the destination, and it is reaped once the worker
// is done with it. Asynchronous reads land in a block of the queue's own, copied to the
// destination by the requesting thread.
// A read that meets the end of the file before its size (the file shrank since it was opened) is
// the fatal assertion "Reading past end of file" when its requester sees it done: the bytes it
// did not get are never handed out.
// Nothing in the library makes a queue: while none is installed, read, ready, wait and free are
// the fatal assertion "_global_file_queue", and read_sync and close use the file directly.

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "foundation/collection/array.h"
#include "foundation/io/system_file.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class Allocator;

class FileQueue
{
public:
	struct Semaphore
	{
		sem_t handle;
		const char *name;
		uint64_t token;
	};

	enum Type : uint32_t
	{
		READ = 0,
		OPEN = 1,
		CLOSE = 2,
	};

	struct Request
	{
		uint32_t id;
		Semaphore *semaphore;
		uint32_t type;
		bool ready;
		bool cancelled;
		char *error;
		SystemFile file;
		uint64_t offset;
		void *destination;
		void *temporary;
		uint32_t size;
	};

	explicit FileQueue(Allocator &allocator);
	~FileQueue();
	FileQueue(const FileQueue &) = delete;
	FileQueue &operator=(const FileQueue &) = delete;

	uint32_t allocate_request(
		SystemFile file, uint64_t offset, void *destination, uint32_t size, bool asynchronous);
	void add_request(const Request &r);
	Semaphore *allocate_semaphore(const char *name);
	void free_semaphore(Semaphore *s);
	Request request(uint32_t id);
	void set_request_ready(uint32_t id);
	void wait(uint32_t id);
	void free_request(uint32_t id);
	void check_for_cancelled_requests();
	bool ready(uint32_t id);

	// The worker: takes requests from the head of the pending ring and runs them, until stopped.
	void start_worker();
	void stop_worker();
	// Runs one pending request on the calling thread; false when none was pending.
	bool run_one();

	uint32_t pending_capacity() const { return _pending_capacity; }

	Allocator *_allocator;
	CriticalSection _lock;
	uint32_t _next_request_id = 0;
	Array<Request> _requests;
	sem_t _work;
	Request *_pending = nullptr;
	uint32_t _pending_head = 0;
	uint32_t _pending_count = 0;
	uint32_t _pending_capacity = 0;
	Array<Semaphore *> _free_semaphores;
	std::thread _worker;
	std::atomic<bool> _stop{false};

private:
	void push_pending(const Request &r);
	void run(Request &r);
	// Keeps a failure text (from the queue's allocator) on the request's entry.
	void store_error(uint32_t id, const char *text);
	void release_request_memory(Request &r);
};

namespace file_queue {

uint32_t read(SystemFile file, uint64_t offset, void *destination, uint32_t size);
bool ready(uint32_t id);
void wait(uint32_t id);
void free(uint32_t id);
// The blocking read, through the queue when one is installed. The bytes read: fewer than `size`
// only without a queue, when the file ends first (through a queue that is the assertion above).
uint32_t read_sync(SystemFile &file, uint64_t offset, void *destination, uint32_t size);
void close(SystemFile file);

// The process-wide queue (null at start); installed by embedders and tests.
FileQueue *global();
void install(FileQueue *queue);

} // namespace file_queue
} // namespace gorvane
