#pragma once

// A recursive lock for one process: the thread that holds it may take it again and must leave it
// as often before another thread gets it.
//  - Taking a free lock is one compare-and-swap, taking it again an owner check and a count; the
//    last leave is one decrement, and a system call only when a thread sleeps on the lock.
//  - While the process has one thread, they are a plain read and write and a plain write, without
//    the bus lock, as glibc's mutex does (see process_has_one_thread).
//  - A thread that finds it held by another tries again between pauses, up to a given number of
//    times, then sleeps in the kernel (a futex) until a leaving holder wakes it. A spinner that sees
//    it freed and loses it to another thread sleeps at once: a lock going from hand to hand among
//    many threads then stays with the running ones instead of moving between every core.
//  - The holder is known by its thread pointer and its process (current_holder): the same whichever
//    program's or shared object's copy of this code asks, and read without a thread-local lookup.
//    In the child of a fork, a thread the child starts gets a new process and so never passes for a
//    holder that stayed behind, even on the stack it left; the forking thread keeps its locks (in
//    the code of every object loaded before the fork: one loaded after it knows no forking thread).
//  - A thread that ends while it holds a lock leaves it held for good: a thread started later on the
//    same thread pointer would pass for it, as a thread started later under the same kernel id would
//    for glibc's recursive mutex. Leave every lock before a thread ends.
//  - Leaving a lock the calling thread does not hold does nothing (and answers false).
//  - Constant-initialised: a lock with static storage works before and during static construction.
//  - Built with the thread sanitizer, every step is reported to it as the steps of a mutex.

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define RECURSIVE_LOCK_KNOWS_ONE_THREAD 1
#endif

#if defined(__SANITIZE_THREAD__)
#define RECURSIVE_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RECURSIVE_LOCK_TSAN 1
#endif
#endif

#ifdef RECURSIVE_LOCK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// The lock's functions and its record of the process are local to each program or shared object
// that links this library, whatever visibility it is built with: calls stay direct, and each
// object's fork handler refreshes its own record.
#define RECURSIVE_LOCK_LOCAL [[gnu::visibility("hidden")]]

namespace recursive_lock {

// Tries of a thread that finds the lock held, between pauses, before it sleeps: the spin count the
// foundation's locks have always had. A pause takes 10 to 140 cycles, so a waiter spins for some 10
// to 200 microseconds.
constexpr uint32_t SPIN_COUNT = 4000;

// A thread as the lock knows it: its thread pointer, read with one instruction, nonzero and unique
// among the threads alive in a process.
using ThreadId = uintptr_t;
// The holder of a free lock.
constexpr ThreadId NO_THREAD = 0;

// A process as the lock knows it: its id (getpid). Never 0.
using ProcessId = uint32_t;

namespace detail {
// This process as this object's copy of the lock knows it. Read by every take and leave and
// written only at load and in a fork's child, so it has a cache line of its own: a lock that
// threads fight over, placed beside it, would otherwise take the line from every reader.
struct alignas(64) ProcessRecord
{
	// Learnt at load (or at a take before that); 0 until then. The child of a fork learns its own
	// in a fork handler before its code runs, marked FORKED: there the forking thread counts apart.
	std::atomic<ProcessId> known{0};
	// The thread that forked this process (in the child), which goes on in the process it had: its
	// locks stay its own. NO_THREAD in a process started afresh.
	std::atomic<ThreadId> forker{NO_THREAD};
	std::atomic<ProcessId> forker_process{0};
};
RECURSIVE_LOCK_LOCAL inline ProcessRecord process;
// The mark of a known process made by a fork (process ids stay below it).
constexpr ProcessId FORKED = ProcessId(1) << 31;
// current_process() where the record is not learnt yet or marked FORKED.
RECURSIVE_LOCK_LOCAL ProcessId process_of(ThreadId me);
// Learns the process's id, and sets the fork handler once; answers the id.
RECURSIVE_LOCK_LOCAL ProcessId learn_process();
} // namespace detail

// The calling thread: one read of the thread pointer, no call, in a program and in a shared object.
inline ThreadId current_thread() { return reinterpret_cast<ThreadId>(__builtin_thread_pointer()); }

// The process the calling thread `me` counts in: the process's own, but for the thread that forked
// it, which keeps the one it had before the fork. One read and a test in a process not made by a
// fork.
RECURSIVE_LOCK_LOCAL inline ProcessId current_process(ThreadId me)
{
	const ProcessId known = detail::process.known.load(std::memory_order_relaxed);
	return __builtin_expect(known != 0 && known < detail::FORKED, 1) ? known : detail::process_of(me);
}

// Whether the process has one thread: glibc clears its flag before it starts a second thread,
// and starting a thread orders everything its starter did before. glibc's mutex and allocator
// skip their bus locks on the same flag; a thread started by other means than pthread_create
// (a raw clone) would break them as it breaks this lock. Under the thread sanitizer always false, so
// that it checks the form several threads run.
inline bool process_has_one_thread()
{
#if defined(RECURSIVE_LOCK_KNOWS_ONE_THREAD) && !defined(RECURSIVE_LOCK_TSAN)
	return __atomic_load_n(&__libc_single_threaded, __ATOMIC_RELAXED) != 0;
#else
	return false;
#endif
}

// A holder: a thread of a process.
struct Holder
{
	ThreadId thread;
	ProcessId process;
};

// The calling thread as a holder.
RECURSIVE_LOCK_LOCAL inline Holder current_holder()
{
	const ThreadId me = current_thread();
	return {me, current_process(me)};
}

class RecursiveLock
{
public:
	constexpr RecursiveLock() = default;
	~RecursiveLock();
	RecursiveLock(const RecursiveLock &) = delete;
	RecursiveLock &operator=(const RecursiveLock &) = delete;

	// Waits as long as needed: spin_lock(spins), then sleep_lock().
	RECURSIVE_LOCK_LOCAL void lock(uint32_t spins = SPIN_COUNT);
	// Tries once; true when the calling thread holds the lock.
	RECURSIVE_LOCK_LOCAL bool try_lock();
	// Leaves once; the lock is free when every taking has been matched. False when the calling
	// thread did not hold it.
	RECURSIVE_LOCK_LOCAL bool unlock();

	// The steps of lock(), for a caller that counts or times the waits: tries, then tries again up
	// to `spins` times between pauses, fewer when another thread takes it as it frees; true when
	// taken.
	RECURSIVE_LOCK_LOCAL bool spin_lock(uint32_t spins);
	// Takes the lock, sleeping in the kernel while another thread holds it.
	RECURSIVE_LOCK_LOCAL void sleep_lock();

	// Whether the calling thread holds the lock.
	RECURSIVE_LOCK_LOCAL bool held_by_caller() const { return held_by(current_holder()); }

private:
	// The futex word.
	enum : uint32_t
	{
		FREE,
		HELD,
		// Held, and a thread may sleep on it: the leaving holder wakes one.
		HELD_WITH_SLEEPERS,
	};

	RECURSIVE_LOCK_LOCAL bool held_by(Holder me) const;
	RECURSIVE_LOCK_LOCAL bool take_if_free(Holder me);
	// The last leave's step on the futex word: true when no thread may sleep on the lock.
	RECURSIVE_LOCK_LOCAL bool leave_word();
	// lock() past its first try.
	RECURSIVE_LOCK_LOCAL void lock_contended(uint32_t spins);
	// The last leave of a lock that threads may sleep on: frees it and wakes one.
	void leave_to_sleepers();

	std::atomic<uint32_t> _state{FREE};
	// The holder's nesting, touched only by the holder.
	uint32_t _depth = 0;
	// The holder's thread, NO_THREAD when free, and its process; written only by the holder. A
	// thread that reads its own thread pointer here is the holder or took the place of a thread that
	// ended or stayed behind a fork, which the process tells apart.
	std::atomic<ThreadId> _owner{NO_THREAD};
	std::atomic<ProcessId> _owner_process{0};
};

// Every recursive step annotated for the thread sanitizer: a reentrant mutex whose atomics it
// need not look into.
#ifdef RECURSIVE_LOCK_TSAN
constexpr unsigned TSAN_FLAGS = __tsan_mutex_write_reentrant;
#define RECURSIVE_LOCK_ANNOTATE(step, ...) __tsan_mutex_##step(__VA_ARGS__)
#else
#define RECURSIVE_LOCK_ANNOTATE(step, ...) (void)0
#endif

inline RecursiveLock::~RecursiveLock() { RECURSIVE_LOCK_ANNOTATE(destroy, this, 0); }

inline bool RecursiveLock::held_by(Holder me) const
{
	return _owner.load(std::memory_order_relaxed) == me.thread &&
		_owner_process.load(std::memory_order_relaxed) == me.process;
}

inline bool RecursiveLock::take_if_free(Holder me)
{
	uint32_t expected = FREE;
	if (process_has_one_thread()) {
		// No other thread exists to take the lock between the read and the write (a thread started
		// by a signal handler, which POSIX does not allow, could, as it could glibc's mutex).
		if (_state.load(std::memory_order_relaxed) != FREE)
			return false;
		_state.store(HELD, std::memory_order_relaxed);
		std::atomic_signal_fence(std::memory_order_acq_rel);
	} else if (!_state.compare_exchange_strong(
				   expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
		return false;
	}
	_owner_process.store(me.process, std::memory_order_relaxed);
	_owner.store(me.thread, std::memory_order_relaxed);
	_depth = 1;
	return true;
}

inline bool RecursiveLock::leave_word()
{
	if (process_has_one_thread()) {
		// With one thread in the process, none can be asleep on the lock.
		std::atomic_signal_fence(std::memory_order_acq_rel);
		_state.store(FREE, std::memory_order_relaxed);
		return true;
	}
	// HELD becomes FREE in one step; with sleepers the word stays taken until leave_to_sleepers
	// stores FREE, so no thread takes the lock from under a leaving holder that has still to wake one.
	return _state.fetch_sub(1, std::memory_order_release) == HELD;
}

inline bool RecursiveLock::try_lock()
{
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock);
	const Holder me = current_holder();
	bool taken = take_if_free(me);
	if (!taken && held_by(me)) {
		++_depth;
		taken = true;
	}
	RECURSIVE_LOCK_ANNOTATE(
		post_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
	return taken;
}

inline void RecursiveLock::lock(uint32_t spins)
{
	if (!try_lock())
		lock_contended(spins);
}

inline bool RecursiveLock::unlock()
{
	if (!held_by_caller())
		return false;
	RECURSIVE_LOCK_ANNOTATE(pre_unlock, this, 0);
	if (--_depth == 0) {
		_owner.store(NO_THREAD, std::memory_order_relaxed);
		if (!leave_word())
			leave_to_sleepers();
	}
	RECURSIVE_LOCK_ANNOTATE(post_unlock, this, 0);
	return true;
}

} // namespace recursive_lock
