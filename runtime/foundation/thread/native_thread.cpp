/*
 * Runs an entry function on a detached pthread that first stops at a gate. The new thread
 * publishes its id and waits; the creator returns once that has happened, and a resume opens the
 * gate. One mutex and condition variable carry every state change, and a reference count shared by
 * creator and thread decides who frees the handle.
 */
#include "foundation/thread/native_thread.h"

#include "foundation/thread/thread_id.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace gorvane {

class NativeThread
{
public:
	enum State
	{
		STARTING,
		HELD,
		RUNNING,
		FINISHED
	};

	NativeThread(NativeThreadEntry entry, void *argument) : _entry(entry), _argument(argument) {}

	NativeThreadEntry _entry;
	void *_argument;
	std::mutex _mutex;
	std::condition_variable _changed;
	State _state = STARTING;
	uint32_t _thread_id = 0;
	// The creator's and the thread's own.
	std::atomic<int> _references{2};

	void set_state(State s)
	{
		std::lock_guard<std::mutex> hold(_mutex);
		_state = s;
		_changed.notify_all();
	}
	void wait_for(State s)
	{
		std::unique_lock<std::mutex> hold(_mutex);
		// At or past the state is enough: a waiter may wake only after the thread has moved on.
		_changed.wait(hold, [&] { return _state >= s; });
	}
};

namespace {

void destroy(NativeThread *t)
{
	t->~NativeThread();
	std::free(t);
}

void *run(void *p)
{
	NativeThread *t = static_cast<NativeThread *>(p);
	{
		// Held from storing the id until the wait releases it, so whoever sees HELD also sees the
		// id.
		std::unique_lock<std::mutex> hold(t->_mutex);
		t->_thread_id = thread_id();
		t->_state = NativeThread::HELD;
		t->_changed.notify_all();
		t->_changed.wait(hold, [&] { return t->_state >= NativeThread::RUNNING; });
	}
	t->_entry(t->_argument);
	// Waiters may close their handle as soon as this is seen; the thread's own reference keeps the
	// object alive until the next line.
	t->set_state(NativeThread::FINISHED);
	native_thread_close(t);
	return nullptr;
}

size_t stack_bytes(uint32_t stack_size)
{
	size_t page = size_t(sysconf(_SC_PAGESIZE));
	// Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288. Sizes below the system
	// minimum are raised to it.
	size_t n = (size_t(stack_size) + page - 1) / page * page;
	return n < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : n;
}

bool start(NativeThread *t, uint32_t stack_size)
{
	pthread_attr_t attr;
	if (pthread_attr_init(&attr) != 0)
		return false;
	bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
	if (ok && stack_size != 0)
		ok = pthread_attr_setstacksize(&attr, stack_bytes(stack_size)) == 0;
	pthread_t thread;
	if (ok)
		ok = pthread_create(&thread, &attr, run, t) == 0;
	pthread_attr_destroy(&attr);
	return ok;
}

// Windows priority steps to nice steps: each step of the Windows scale is 5 nice units.
int nice_value(int priority)
{
	// The sign flips because a lower nice value means more processor time: 2 gives -10, while 15
	// gives -75, clamped to -20, and -15 gives 75, clamped to 19.
	int nice = -priority * 5;
	if (nice < -20)
		return -20;
	return nice > 19 ? 19 : nice;
}

} // namespace

NativeThreadStart native_thread_create_held(NativeThreadEntry entry, void *argument, uint32_t stack_size)
{
	void *block = std::malloc(sizeof(NativeThread));
	if (!block)
		return {nullptr, 0};
	NativeThread *t = new (block) NativeThread(entry, argument);
	if (!start(t, stack_size)) {
		// No thread exists to drop its reference, so the object is destroyed directly instead of
		// through the count.
		destroy(t);
		return {nullptr, 0};
	}
	t->wait_for(NativeThread::HELD);
	std::lock_guard<std::mutex> hold(t->_mutex);
	return {t, t->_thread_id};
}

void native_thread_resume(NativeThread *t) { t->set_state(NativeThread::RUNNING); }

void native_thread_wait(NativeThread *t) { t->wait_for(NativeThread::FINISHED); }

void native_thread_retain(NativeThread *t) { t->_references.fetch_add(1, std::memory_order_relaxed); }

void native_thread_close(NativeThread *t)
{
	// Release and acquire make the other holders' last writes visible to the thread that destroys
	// the object.
	if (t->_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
		destroy(t);
}

bool native_thread_set_priority(uint32_t thread_id, int priority)
{
	if (priority == 0)
		return true;
	// Linux keeps nice values per thread, so a thread id is accepted where a process id is named.
	if (setpriority(PRIO_PROCESS, id_t(thread_id), nice_value(priority)) == 0)
		return true;
	return errno == EPERM || errno == EACCES;
}

void native_thread_set_name(uint32_t thread_id, const char *name)
{
	if (!name)
		name = "";
	char kept[16];
	std::strncpy(kept, name, sizeof kept - 1);
	// strncpy leaves no zero when the name fills the 15 bytes.
	kept[sizeof kept - 1] = 0;
	if (thread_id == CALLING_THREAD || thread_id == gorvane::thread_id()) {
		pthread_setname_np(pthread_self(), kept);
		return;
	}
	// Another thread of this process: only its comm file reaches it by id.
	char path[64];
	std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", unsigned(thread_id));
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	ssize_t written = write(fd, kept, std::strlen(kept));
	(void)written;
	close(fd);
}

} // namespace gorvane
