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
//  - The holder is known by its thread pointer and its number, the kernel's id of the thread
//    (current_holder): the same whichever program's or shared object's copy of this code asks,
//    since every copy reads what glibc and the kernel keep for the thread. Both are read without a
//    call where the kernel tells where glibc keeps a thread's id (each copy asks it once, at its
//    load), in a process not made by a fork. Where the kernel does not tell it (built without
//    checkpoint and restore, or an emulator's), a take and a leave each ask the kernel.
//  - A copy keeps nothing outside its own object but its fork handlers, which go with it: no key of
//    thread-specific data, no mapping, no file. Loading and unloading plug-ins takes nothing, and a
//    sandbox's limits (file size, no /proc, memfd_create forbidden) refuse a copy nothing; where a
//    filter refuses the kernel's answer of where glibc keeps a thread's id (prctl fails), takes and
//    leaves ask the kernel. Each copy makes two calls at its load, prctl and gettid: a filter that
//    ends the process at either, rather than failing it, ends a program at its start and a host
//    at the load of a plug-in with a copy. Where gettid fails, every thread has the same number and
//    its pointer alone tells it apart (a thread started on the stack of one that ended holding a
//    lock takes it).
//  - The thread that forks keeps its locks in the child through every copy of this code whose fork
//    handlers ran (the copies loaded then, in the namespace whose fork it called), and through the
//    copies loaded in the child while one of those, or one loaded after them, stays loaded: a copy
//    learns the forking thread at its load from the copies there. A copy loaded while none is
//    knows the forking thread as a new thread (as glibc's recursive mutex does): the locks it held
//    at the fork are held for good through that copy, so a host that unloads every copy in the
//    child of a fork leaves its locks first. A child made by _Fork(), which runs no fork handlers,
//    knows the forking thread as a new thread too, and so does a copy's child of a fork made while
//    32 other threads were forking through that copy.
//  - A thread started later (in the child of a fork too, on whichever stack) is another thread for
//    every lock: the kernel gives it an id of its own.
//  - A thread that ends while it holds a lock leaves it held for good, and no thread gets it after:
//    not even one started later on its stack and so on its thread pointer, as glibc's recursive
//    mutex refuses it. The kernel gives an id again only once its ids went round (pid_max, often
//    32768); a thread started then on the same thread pointer with the same id passes for the one
//    that ended, as glibc's recursive mutex takes a thread with a dead owner's id for the owner.
//    Leave every lock before a thread ends.
//  - Leaving a lock the calling thread does not hold does nothing (and answers false).
//  - Constant-initialised: a lock with static storage works before and during static construction.
//  - Built with the thread sanitizer, every step is reported to it as the steps of a mutex.
//
// Which copies share a lock: every copy of this code since a lock's holder has been a thread's
// pointer and its kernel id, whichever was loaded first, also in the child of a fork, and copies
// loaded into another namespace with dlmopen (whose fork handlers run only for a fork called
// through their namespace's libc) while every thread is started through the first namespace's
// libc: a thread started through another's goes unseen by the first namespace's flag of one
// thread (see process_has_one_thread), and two threads may then hold a lock at once or a sleeper
// never wake. This form refuses none. Copies built while the process had a
// record that named its layout refuse, and say so, a copy of the record before it; they do not see
// this form. Copies built before the holder had a kernel id (whose holder was the thread pointer
// and the process's id) cannot be told apart: never let one share a lock with a later copy.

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

// The lock's functions and how it numbers threads are local to each program or shared
// object that links this library, whatever visibility it is built with: calls stay direct, and
// nothing is added to what the object exports.
#define RECURSIVE_LOCK_LOCAL [[gnu::visibility("hidden")]]

namespace recursive_lock {

// Tries of a thread that finds the lock held, between pauses, before it sleeps: the spin count the
// foundation's locks have always had. A pause takes 10 to 140 cycles, so a waiter spins for some 10
// to 200 microseconds.
constexpr uint32_t SPIN_COUNT = 4000;

// A thread's pointer, read with one instruction: nonzero and unique among the threads alive in a
// process, but given again to a thread started on the stack of one that ended.
using ThreadPointer = uintptr_t;
// The holder of a free lock.
constexpr ThreadPointer NO_THREAD = 0;
// A thread's number: the kernel's id of the thread (gettid), nonzero and unique among the threads
// alive on the system; for the thread that forked a process, in the child, the number it had in the
// parent.
using ThreadNumber = uint32_t;

// A holder: a thread by its pointer and its number.
struct Holder
{
	ThreadPointer pointer;
	ThreadNumber number;
};

namespace detail {
// How this copy numbers the calling thread. Below FORK_UNIT: where glibc keeps the kernel's id of
// a thread, counted from its thread pointer; 0 until learnt, NO_OFFSET where it cannot be. Plus
// FORK_UNIT for each fork under way (from this copy's fork handler before it to the one after it),
// and MADE_BY_A_FORK in the child of a fork whose thread this copy knows: then the forking thread
// goes by the number it had. Read by every take and leave and written seldom, so it has a cache
// line of its own: a lock that threads fight over, placed beside it, would otherwise take the line
// from every reader.
RECURSIVE_LOCK_LOCAL alignas(64) extern std::atomic<uint32_t> numbering;
constexpr uint32_t FORK_UNIT = 4096;
// Offsets are aligned, so never this.
constexpr uint32_t NO_OFFSET = FORK_UNIT - 1;
constexpr uint32_t MADE_BY_A_FORK = 1u << 31;
// current_holder() where the read at the offset does not serve.
RECURSIVE_LOCK_LOCAL Holder learn_holder();
} // namespace detail

// The calling thread's pointer: one read, no call, in a program and in a shared object.
inline ThreadPointer current_thread_pointer()
{
	return reinterpret_cast<ThreadPointer>(__builtin_thread_pointer());
}

// The calling thread as a holder: its pointer, and its number read where glibc keeps it.
RECURSIVE_LOCK_LOCAL inline Holder current_holder()
{
	const uint32_t numbering = detail::numbering.load(std::memory_order_relaxed);
	const ThreadPointer me = current_thread_pointer();
	if (__builtin_expect(numbering - 1 < detail::NO_OFFSET - 1, 1))
		return {me, *reinterpret_cast<const ThreadNumber *>(me + numbering)};
	return detail::learn_holder();
}

// Whether the process has one thread: glibc clears its flag before it starts a second thread,
// and starting a thread orders everything its starter did before. glibc's mutex and allocator
// skip their bus locks on the same flag; a thread started by other means than this namespace's
// pthread_create (a raw clone, or the pthread_create of a libc loaded with dlmopen, whose flag is
// its own) would break them as it breaks this lock. Under the thread sanitizer always false, so
// that it checks the form several threads run.
inline bool process_has_one_thread()
{
#if defined(RECURSIVE_LOCK_KNOWS_ONE_THREAD) && !defined(RECURSIVE_LOCK_TSAN)
	return __atomic_load_n(&__libc_single_threaded, __ATOMIC_RELAXED) != 0;
#else
	return false;
#endif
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
	RECURSIVE_LOCK_LOCAL void leave_to_sleepers();

	std::atomic<uint32_t> _state{FREE};
	// The holder's nesting, touched only by the holder.
	uint32_t _depth = 0;
	// The holder's pointer, NO_THREAD when free, and its number; written only by the holder. A
	// thread that reads its own pointer here is the holder or took the place of a thread that ended
	// or stayed behind a fork, which the number tells apart.
	std::atomic<ThreadPointer> _owner{NO_THREAD};
	std::atomic<ThreadNumber> _owner_number{0};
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
	return _owner.load(std::memory_order_relaxed) == me.pointer &&
		_owner_number.load(std::memory_order_relaxed) == me.number;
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
	_owner_number.store(me.number, std::memory_order_relaxed);
	_owner.store(me.pointer, std::memory_order_relaxed);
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
