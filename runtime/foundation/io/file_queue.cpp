#include "foundation/io/file_queue.h"

#include "foundation/collection/array.h"
#include "foundation/collection/error.h"
#include "foundation/collection/string.h"
#include "foundation/error/assert.h"
#include "foundation/io/file_system_interface.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/queue.h"
#include "foundation/io/semaphore.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/utility/collection_tools.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace gorvane {

// Requests live in `_requests` from posting until freed (or, when cancelled, until the clean-up
// after the worker signalled them); the worker runs copies taken from `_queue`, oldest first.
// `_lock` guards everything below it; the worker holds it only to pop and to store outcomes.
class FileQueue
{
public:
	enum RequestType : uint32_t
	{
		READ = 0,
		OPEN_INPUT = 1,
		CLOSE = 2
	};

	struct ReadRequestData
	{
		uint64_t position;
		void *destination;
		void *staging;
		uint32_t size;
		// The worker's outcome: bytes read or -1, and the errno of a failure.
		int64_t result;
		int error;
	};

	struct OpenInputRequestData
	{
		static constexpr uint32_t MAX_FILENAME_LENGTH = 256;
		IFileSystem *file_system;
		char filename[MAX_FILENAME_LENGTH];
		InputBuffer *result;
	};

	struct Request
	{
		uint32_t id;
		Semaphore *semaphore;
		uint32_t type;
		bool ready;
		bool cancelled;
		SystemFile file;
		union
		{
			ReadRequestData read;
			OpenInputRequestData open;
		};
	};

	explicit FileQueue(ThreadManager &tm);
	~FileQueue();

	uint32_t read(SystemFile &file, uint64_t position, void *destination, uint32_t size, bool staged);
	uint32_t open_input(IFileSystem &fs, const char *file);
	uint32_t close(SystemFile &file);

	bool ready(uint32_t id);
	void wait(uint32_t id);
	void free_request(uint32_t id);
	Request request(uint32_t id);
	SharedPtr<InputBuffer> take_open_result(uint32_t id);

private:
	static unsigned run(void *queue);
	void execute(Request &r);

	Request allocate_request(uint32_t type);
	Semaphore *allocate_semaphore();
	void free_semaphore(Semaphore *s);
	uint32_t add_request(const Request &r);
	// Under the lock: the listed request with the id; "Internal error: request not found" without.
	Request &find(uint32_t id);
	void set_request_ready(uint32_t id);
	void make_ready(Request &r);
	void set_read_result(uint32_t id, int64_t result, int error);
	void set_open_result(uint32_t id, InputBuffer *result);
	void destroy_open_result(InputBuffer *result);
	void check_for_cancelled_requests();
	// Under the lock: takes request i out of the list, staging freed, semaphore pooled; returns its
	// opened buffer (null for none) for the caller to destroy.
	InputBuffer *remove_request(uint32_t i);
	bool pop_request(Request &out);
	void request_stop();
	void close_waiting_files();

	TraceAllocator _allocator;
	ThreadManager &_thread_manager;
	uint32_t _thread_id;
	CriticalSection _lock;
	uint32_t _next_id;
	Array<Request> _requests;
	Semaphore _semaphore;
	Queue<Request> _queue;
	Array<Semaphore *> _free_semaphores;
	// Written by the stopping thread, read by the worker after every wake-up.
	std::atomic<bool> _quit;
};

namespace {
FileQueue *_global_file_queue = nullptr;
} // namespace

FileQueue::FileQueue(ThreadManager &tm)
	: _allocator("FileQueue", memory_globals::default_allocator(), 1u), _thread_manager(tm), _thread_id(0),
	  _next_id(0), _requests(_allocator), _semaphore(0), _queue(_allocator), _free_semaphores(_allocator),
	  _quit(false)
{
	_thread_id = _thread_manager.create_thread("file_queue", &FileQueue::run, this, 0, 0);
}

FileQueue::~FileQueue()
{
	request_stop();
	_semaphore.signal();
	_thread_manager.wait_for_thread(_thread_id);
	close_waiting_files();

	for (Request &r : _requests) {
		GV_ASSERT(r.cancelled);
		if (r.type == READ)
			_allocator.deallocate(r.read.staging);
		if (r.type == OPEN_INPUT)
			destroy_open_result(r.open.result);
		free_semaphore(r.semaphore);
	}
	_requests.clear();
	for (Semaphore *s : _free_semaphores)
		delete_object(_allocator, s);
}

// Under the lock, so that the worker pops nothing once the stop request is set.
void FileQueue::request_stop()
{
	CriticalSectionHolder hold(_lock);
	_quit.store(true, std::memory_order_relaxed);
}

// After the worker has ended. Waiting requests are never run, but the files of waiting closes are
// closed: every FileInputBuffer closes through the queue, so dropping them would leak handles.
// Not before the worker has ended: it may still be reading the very file.
void FileQueue::close_waiting_files()
{
	for (; !_queue.empty(); _queue.pop_front()) {
		if (_queue.front().type == CLOSE)
			_queue.front().file.close();
	}
}

unsigned FileQueue::run(void *queue)
{
	FileQueue &q = *static_cast<FileQueue *>(queue);
	for (;;) {
		q._semaphore.wait();
		if (q._quit.load(std::memory_order_relaxed))
			return 0;
		Request r;
		if (!q.pop_request(r))
			return 0;
		q.execute(r);
		r.semaphore->signal();
	}
}

void FileQueue::execute(Request &r)
{
	switch (r.type) {
	case READ: {
		r.file.set_position(r.read.position);
		void *to = r.read.staging ? r.read.staging : r.read.destination;
		int64_t got = r.file.read(to, r.read.size);
		set_read_result(r.id, got, got < 0 ? errno : 0);
		break;
	}
	case OPEN_INPUT: {
		Error<SharedPtr<InputBuffer>> opened =
			r.open.file_system->open_input(r.open.filename, _allocator, true);
		set_open_result(r.id, opened.value().take_sole_ownership());
		break;
	}
	case CLOSE: r.file.close(); break;
	default: GV_ERROR("Unknown request type.");
	}
}

bool FileQueue::pop_request(Request &out)
{
	CriticalSectionHolder hold(_lock);
	// The stop request may have come between the wake-up and here.
	if (_quit.load(std::memory_order_relaxed))
		return false;
	out = _queue.front();
	_queue.pop_front();
	return true;
}

// --- Requests -----------------------------------------------------------------------------------

FileQueue::Request FileQueue::allocate_request(uint32_t type)
{
	CriticalSectionHolder hold(_lock);
	Request r = Request();
	r.id = _next_id++;
	r.semaphore = allocate_semaphore();
	r.type = type;
	return r;
}

Semaphore *FileQueue::allocate_semaphore()
{
	CriticalSectionHolder hold(_lock);
	if (_free_semaphores.empty())
		return new_object<Semaphore>(_allocator, 0u);
	Semaphore *s = *_free_semaphores.back();
	_free_semaphores.pop_back();
	return s;
}

void FileQueue::free_semaphore(Semaphore *s)
{
	CriticalSectionHolder hold(_lock);
	_free_semaphores.push_back(s);
}

uint32_t FileQueue::add_request(const Request &r)
{
	CriticalSectionHolder hold(_lock);
	_requests.push_back(r);
	_queue.push_back(r);
	_semaphore.signal();
	return r.id;
}

uint32_t FileQueue::read(SystemFile &file, uint64_t position, void *destination, uint32_t size, bool staged)
{
	Request r = allocate_request(READ);
	r.file = file;
	r.read.position = position;
	r.read.destination = destination;
	r.read.size = size;
	r.read.staging = staged ? _allocator.allocate(size, 4) : nullptr;
	return add_request(r);
}

uint32_t FileQueue::open_input(IFileSystem &fs, const char *file)
{
	GV_ASSERT(strlen32(file) + 1 < OpenInputRequestData::MAX_FILENAME_LENGTH);
	Request r = allocate_request(OPEN_INPUT);
	std::memcpy(r.open.filename, file, strlen32(file) + 1);
	r.open.file_system = &fs;
	r.open.result = nullptr;
	return add_request(r);
}

uint32_t FileQueue::close(SystemFile &file)
{
	Request r = allocate_request(CLOSE);
	r.file = file;
	return add_request(r);
}

FileQueue::Request &FileQueue::find(uint32_t id)
{
	for (Request &r : _requests) {
		if (r.id == id)
			return r;
	}
	GV_ERROR("Internal error: request not found");
	return *_requests.begin();
}

FileQueue::Request FileQueue::request(uint32_t id)
{
	CriticalSectionHolder hold(_lock);
	return find(id);
}

void FileQueue::set_read_result(uint32_t id, int64_t result, int error)
{
	CriticalSectionHolder hold(_lock);
	Request &r = find(id);
	r.read.result = result;
	r.read.error = error;
}

void FileQueue::set_open_result(uint32_t id, InputBuffer *result)
{
	CriticalSectionHolder hold(_lock);
	find(id).open.result = result;
}

void FileQueue::set_request_ready(uint32_t id)
{
	CriticalSectionHolder hold(_lock);
	make_ready(find(id));
}

// The staged bytes reach the caller's memory here, on the caller's thread, and only when the
// caller still wants them.
void FileQueue::make_ready(Request &r)
{
	r.ready = true;
	if (r.type != READ || !r.read.staging)
		return;
	if (!r.cancelled)
		std::memcpy(r.read.destination, r.read.staging, r.read.size);
	_allocator.deallocate(r.read.staging);
	r.read.staging = nullptr;
}

void FileQueue::destroy_open_result(InputBuffer *result)
{
	if (result)
		delete_object(_allocator, result);
}

// Destroying an opened buffer closes its file through the queue, which adds a request: it happens
// with no reference into `_requests` held.
void FileQueue::check_for_cancelled_requests()
{
	for (uint32_t i = 0;;) {
		InputBuffer *orphan = nullptr;
		{
			CriticalSectionHolder hold(_lock);
			while (i < _requests.size() && !(_requests[i].cancelled && _requests[i].semaphore->try_wait()))
				++i;
			// Other threads may have shortened the list while the lock was let go.
			if (i >= _requests.size())
				return;
			// The same index is examined again: swap_erase moved the last request there.
			orphan = remove_request(i);
		}
		destroy_open_result(orphan);
	}
}

InputBuffer *FileQueue::remove_request(uint32_t i)
{
	CriticalSectionHolder hold(_lock);
	Request &r = _requests[i];
	make_ready(r);
	InputBuffer *result = r.type == OPEN_INPUT ? r.open.result : nullptr;
	free_semaphore(r.semaphore);
	swap_erase(_requests, i);
	return result;
}

bool FileQueue::ready(uint32_t id)
{
	Request r = request(id);
	if (r.ready)
		return true;
	if (!r.semaphore->try_wait())
		return false;
	set_request_ready(id);
	check_for_cancelled_requests();
	return true;
}

void FileQueue::wait(uint32_t id)
{
	Request r = request(id);
	if (r.ready)
		return;
	r.semaphore->wait();
	set_request_ready(id);
	check_for_cancelled_requests();
}

void FileQueue::free_request(uint32_t id)
{
	InputBuffer *orphan = nullptr;
	{
		CriticalSectionHolder hold(_lock);
		uint32_t i = 0;
		while (i < _requests.size() && _requests[i].id != id)
			++i;
		if (i == _requests.size())
			return;
		Request &r = _requests[i];
		if (!r.ready) {
			GV_ASSERT(!r.cancelled);
			r.cancelled = true;
			return;
		}
		orphan = remove_request(i);
	}
	destroy_open_result(orphan);
}

SharedPtr<InputBuffer> FileQueue::take_open_result(uint32_t id)
{
	Request r = request(id);
	GV_ASSERT(r.ready);
	if (!r.open.result)
		return SharedPtr<InputBuffer>();
	set_open_result(id, nullptr);
	return SharedPtr<InputBuffer>(r.open.result, _allocator);
}

// --- The public calls ---------------------------------------------------------------------------

namespace file_queue {

FileQueue *init(Allocator &a, ThreadManager &tm)
{
	GV_ASSERT(_global_file_queue == nullptr);
	_global_file_queue = new_object<FileQueue>(a, tm);
	return _global_file_queue;
}

void shutdown(Allocator &a)
{
	GV_ASSERT(_global_file_queue != nullptr);
	// Buffers destroyed by the shutdown close their files directly.
	FileQueue *q = _global_file_queue;
	_global_file_queue = nullptr;
	delete_object(a, q);
}

bool exists() { return _global_file_queue != nullptr; }

uint32_t read(SystemFile &file, uint64_t position, void *destination, uint32_t size)
{
	GV_ASSERT(_global_file_queue);
	return _global_file_queue->read(file, position, destination, size, true);
}

int64_t read_blocking(SystemFile &file, uint64_t position, void *destination, uint32_t size)
{
	if (!_global_file_queue) {
		file.set_position(position);
		return file.read(destination, size);
	}
	uint32_t id = _global_file_queue->read(file, position, destination, size, false);
	wait(id);
	int64_t result = read_result(id);
	int error = errno;
	free(id);
	errno = error;
	return result;
}

int64_t read_result(uint32_t id)
{
	GV_ASSERT(_global_file_queue);
	FileQueue::Request r = _global_file_queue->request(id);
	GV_ASSERT(r.ready);
	errno = r.read.error;
	return r.read.result;
}

uint32_t open_input(IFileSystem &fs, const char *filename)
{
	GV_ASSERT(_global_file_queue);
	return _global_file_queue->open_input(fs, filename);
}

SharedPtr<InputBuffer> open_input_result(uint32_t id)
{
	GV_ASSERT(_global_file_queue);
	return _global_file_queue->take_open_result(id);
}

void close(SystemFile &file)
{
	if (!_global_file_queue) {
		file.close();
		return;
	}
	free(_global_file_queue->close(file));
}

bool ready(uint32_t id)
{
	GV_ASSERT(_global_file_queue);
	return _global_file_queue->ready(id);
}

void wait(uint32_t id)
{
	GV_ASSERT(_global_file_queue);
	_global_file_queue->wait(id);
}

void free(uint32_t id)
{
	GV_ASSERT(_global_file_queue);
	_global_file_queue->free_request(id);
}

} // namespace file_queue
} // namespace gorvane
