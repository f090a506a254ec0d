/*
 * Passes reads and closes from requesting threads to a worker and brings the results back. A
 * request exists twice: as an entry in _requests, which owns its memory and state, and as a copy
 * in the pending ring, which the worker takes out and runs. The worker posts the request's
 * semaphore when done; ready() or wait() takes that post, completes the entry and reaps cancelled
 * ones. Methods holding _lock call others that take it again, so the lock has to be re-entrant.
 */
#include "foundation/io/file_queue.h"

#include <errno.h>

#include <cstring>
#include <new>

#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"
#include "foundation/thread/profiler.h"
#include "foundation/utility/collection_tools.h"

namespace gorvane {

namespace {

std::atomic<FileQueue *> _global_file_queue{nullptr};

FileQueue &queue()
{
	// Loaded once, so the pointer that was checked is the one returned even if install() runs in
	// between.
	FileQueue *q = _global_file_queue.load();
	GV_ASSERT_TEXT(q != nullptr, "file_queue", "_global_file_queue", "Assertion failed");
	return *q;
}

void wait_semaphore(sem_t *s)
{
	// A signal can end sem_wait with EINTR before any post came; returning then would treat an
	// unfinished request as done.
	while (sem_wait(s) != 0 && errno == EINTR) {
	}
}

} // namespace

FileQueue::FileQueue(Allocator &allocator)
	: _allocator(&allocator), _requests(allocator), _free_semaphores(allocator)
{
	sem_init(&_work, 0, 0);
}

FileQueue::~FileQueue()
{
	// The worker goes first, since it writes into the temporary blocks and posts the semaphores
	// freed below. Requests still pending are dropped without being run.
	stop_worker();
	for (Request &r : _requests)
		release_request_memory(r);
	for (Semaphore *s : _free_semaphores) {
		sem_destroy(&s->handle);
		_allocator->deallocate(s);
	}
	for (Request &r : _requests) {
		sem_destroy(&r.semaphore->handle);
		_allocator->deallocate(r.semaphore);
	}
	_allocator->deallocate(_pending);
	sem_destroy(&_work);
}

void FileQueue::release_request_memory(Request &r)
{
	if (r.error) {
		_allocator->deallocate(r.error);
		r.error = nullptr;
	}
	if (r.temporary) {
		_allocator->deallocate(r.temporary);
		r.temporary = nullptr;
	}
}

uint32_t FileQueue::allocate_request(
	SystemFile file, uint64_t offset, void *destination, uint32_t size, bool asynchronous)
{
	Request r{};
	{
		CriticalSectionHolder hold(_lock, "FileQueue::allocate_request");
		r.id = _next_request_id++;
		r.semaphore = allocate_semaphore("read file");
	}
	r.type = READ;
	r.file = file;
	r.offset = offset;
	r.destination = destination;
	r.size = size;
	if (asynchronous)
		r.temporary = _allocator->allocate(size, 4);
	add_request(r);
	return r.id;
}

void FileQueue::add_request(const Request &r)
{
	GV_ASSERT_TEXT(r.error == nullptr, "FileQueue::add_request", "r.error == nullptr", "Assertion failed");
	CriticalSectionHolder hold(_lock, "FileQueue::add_request");
	// The entry is added before the worker is woken, so store_error() can find it by id.
	_requests.push_back(r);
	push_pending(r);
	sem_post(&_work);
}

void FileQueue::push_pending(const Request &r)
{
	if (_pending_count == _pending_capacity) {
		// Capacity goes 0, 16, 32 and so on. Growing unrolls the ring: with head 5 and 16
		// requests, old slot 5 becomes slot 0 and old slot 0 becomes slot 11, which keeps the
		// order.
		const uint32_t grown = _pending_capacity * 2 > 16 ? _pending_capacity * 2 : 16;
		Request *ring =
			static_cast<Request *>(_allocator->allocate(sizeof(Request) * grown, alignof(Request)));
		for (uint32_t i = 0; i < _pending_count; ++i)
			ring[i] = _pending[(_pending_head + i) % _pending_capacity];
		_allocator->deallocate(_pending);
		_pending = ring;
		_pending_head = 0;
		_pending_capacity = grown;
	}
	_pending[(_pending_head + _pending_count) % _pending_capacity] = r;
	++_pending_count;
}

FileQueue::Semaphore *FileQueue::allocate_semaphore(const char *name)
{
	CriticalSectionHolder hold(_lock, "FileQueue::allocate_semaphore");
	// A pooled semaphore stands at zero again: run() posted it once and that post was taken before
	// the request was released.
	if (_free_semaphores.size() > 0) {
		Semaphore *s = _free_semaphores.back();
		_free_semaphores.pop_back();
		s->name = name;
		return s;
	}
	Semaphore *s = static_cast<Semaphore *>(_allocator->allocate(sizeof(Semaphore), 8));
	new (s) Semaphore;
	s->name = name;
	s->token = name ? profiler::make_token("Engine", name, 0xFF0000) : profiler::NO_TOKEN;
	sem_init(&s->handle, 0, 0);
	return s;
}

void FileQueue::free_semaphore(Semaphore *s)
{
	CriticalSectionHolder hold(_lock, "FileQueue::free_semaphore");
	_free_semaphores.push_back(s);
}

// Returns a copy, so wait() can block without holding _lock, which the worker needs to fetch
// requests.
FileQueue::Request FileQueue::request(uint32_t id)
{
	CriticalSectionHolder hold(_lock, "FileQueue::request");
	for (const Request &r : _requests)
		if (r.id == id)
			return r;
	GV_FAIL("FileQueue::request", "Internal error: request %u not found", id);
	return Request{};
}

void FileQueue::set_request_ready(uint32_t id)
{
	CriticalSectionHolder hold(_lock, "FileQueue::set_request_ready");
	for (Request &r : _requests) {
		if (r.id != id)
			continue;
		r.ready = true;
		// Only a read's failure is fatal here; the text of a failed close just stays on its entry
		// until that is released.
		const bool cut_short = r.type == READ && r.error != nullptr;
		if (r.type == READ && r.temporary) {
			if (!r.cancelled && !cut_short)
				std::memcpy(r.destination, r.temporary, r.size);
			_allocator->deallocate(r.temporary);
			r.temporary = nullptr;
		}
		GV_ASSERT_TEXT(
			!cut_short, "FileQueue::set_request_ready", "r.error == nullptr", "Reading past end of file");
		return;
	}
	GV_FAIL("FileQueue::set_request_ready", "Internal error: request %u not found", id);
}

bool FileQueue::ready(uint32_t id)
{
	const Request r = request(id);
	if (r.ready)
		return true;
	// The post can be taken once; later calls answer from the entry's ready flag.
	if (sem_trywait(&r.semaphore->handle) != 0)
		return false;
	set_request_ready(id);
	check_for_cancelled_requests();
	return true;
}

void FileQueue::wait(uint32_t id)
{
	const Request r = request(id);
	if (r.ready)
		return;
	{
		profiler::Scope scope(r.semaphore->token);
		wait_semaphore(&r.semaphore->handle);
	}
	set_request_ready(id);
	check_for_cancelled_requests();
}

void FileQueue::free_request(uint32_t id)
{
	CriticalSectionHolder hold(_lock, "FileQueue::free_request");
	for (uint32_t i = 0; i < _requests.size(); ++i) {
		Request &r = _requests[i];
		if (r.id != id)
			continue;
		if (r.ready) {
			release_request_memory(r);
			free_semaphore(r.semaphore);
			collection_tools::swap_erase(_requests, i);
			return;
		}
		GV_ASSERT_TEXT(!r.cancelled, "FileQueue::free_request", "!r.cancelled", "Assertion failed");
		// The worker's copy may still point at the temporary block, so block, semaphore and entry
		// stay until the post arrives.
		r.cancelled = true;
		return;
	}
}

void FileQueue::check_for_cancelled_requests()
{
	CriticalSectionHolder hold(_lock, "FileQueue::check_for_cancelled_requests");
	uint32_t i = 0;
	while (i < _requests.size()) {
		Request &r = _requests[i];
		if (!r.cancelled || sem_trywait(&r.semaphore->handle) != 0) {
			++i;
			continue;
		}
		r.ready = true;
		release_request_memory(r);
		free_semaphore(r.semaphore);
		// The last entry moves into slot i, so i is not advanced and that entry is checked next.
		collection_tools::swap_erase(_requests, i);
	}
}

void FileQueue::run(Request &r)
{
	if (r.type == READ) {
		r.file.set_position(r.offset);
		if (r.file.read(r.temporary ? r.temporary : r.destination, r.size) != r.size)
			store_error(r.id, "Reading past end of file");
	} else if (r.type == CLOSE) {
		if (!r.file.close())
			store_error(r.id, "Closing the file failed");
	}
	// Posted last: whoever takes the post may release the block and reuse the semaphore at once,
	// so any error must be stored by now.
	sem_post(&r.semaphore->handle);
}

void FileQueue::store_error(uint32_t id, const char *text)
{
	CriticalSectionHolder hold(_lock, "FileQueue::run");
	for (Request &entry : _requests) {
		if (entry.id == id && !entry.error) {
			const size_t n = std::strlen(text) + 1;
			entry.error = static_cast<char *>(_allocator->allocate(n, 1));
			std::memcpy(entry.error, text, n);
		}
	}
}

bool FileQueue::run_one()
{
	Request r;
	{
		// The lock covers only the ring; the file work in run() happens outside it.
		CriticalSectionHolder hold(_lock, "FileQueue::run_one");
		if (_pending_count == 0)
			return false;
		r = _pending[_pending_head];
		_pending_head = (_pending_head + 1) % _pending_capacity;
		--_pending_count;
	}
	// The temporary block is read into through the pending copy: the entry owns it.
	run(r);
	return true;
}

// Must not be called while a worker is running: assigning over a joinable std::thread terminates
// the process.
void FileQueue::start_worker()
{
	_stop = false;
	_worker = std::thread([this] {
		while (true) {
			wait_semaphore(&_work);
			if (_stop)
				return;
			run_one();
		}
	});
}

void FileQueue::stop_worker()
{
	if (!_worker.joinable())
		return;
	// The flag is set before the post, so a worker woken by it sees the flag and returns.
	_stop = true;
	sem_post(&_work);
	_worker.join();
}

namespace file_queue {

uint32_t read(SystemFile file, uint64_t offset, void *destination, uint32_t size)
{
	return queue().allocate_request(file, offset, destination, size, true);
}

bool ready(uint32_t id) { return queue().ready(id); }

void wait(uint32_t id) { queue().wait(id); }

void free(uint32_t id) { queue().free_request(id); }

// Through a queue this blocks until something runs the request, so a worker has to be started.
uint32_t read_sync(SystemFile &file, uint64_t offset, void *destination, uint32_t size)
{
	FileQueue *q = _global_file_queue.load();
	if (!q) {
		file.set_position(offset);
		return file.read(destination, size);
	}
	const uint32_t id = q->allocate_request(file, offset, destination, size, false);
	q->wait(id);
	q->free_request(id);
	return size;
}

void close(SystemFile file)
{
	FileQueue *q = _global_file_queue.load();
	if (!q) {
		file.close();
		return;
	}
	// The ring is first in, first out, so reads queued earlier on this file are run before its
	// close.
	CriticalSectionHolder hold(q->_lock, "file_queue::close");
	FileQueue::Request r{};
	r.id = q->_next_request_id++;
	r.semaphore = q->allocate_semaphore("close file");
	r.type = FileQueue::CLOSE;
	r.file = file;
	q->add_request(r);
	// Nobody waits for a close: freeing it now marks it cancelled, and a later ready() or wait()
	// reaps it.
	q->free_request(r.id);
}

FileQueue *global() { return _global_file_queue.load(); }

// Stores the pointer only; the queue installed before is neither stopped nor deleted.
void install(FileQueue *queue) { _global_file_queue.store(queue); }

} // namespace file_queue
} // namespace gorvane
