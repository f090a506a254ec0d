// A lock taken while the process has one thread, by the plain instructions, then met by a thread
// started while it is held: the new thread neither takes nor leaves it, sleeps on it, and is woken
// by the holder's last leave. A process never has one thread again once a second has started, so
// the case runs in a process started afresh (a death test of the thread-safe style).

#include "recursive_lock/recursive_lock.h"

#include "thread_probe.h"

#include <gtest/gtest.h>

#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using recursive_lock::RecursiveLock;

namespace {

// What went wrong, as the fresh process's exit code.
enum OneThreadFault : int
{
	NOT_ALONE_AT_THE_START = 1,
	NEW_THREAD_TOOK_IT = 2,
	NEW_THREAD_LEFT_IT = 4,
	NEW_THREAD_DID_NOT_SLEEP = 8,
	HOLDER_LOST_IT = 16,
	NOT_FREE_AFTER = 32,
};

int taken_alone_then_met()
{
	// A sleeper never woken ends the process rather than the test's time.
	alarm(120);
	if (!__libc_single_threaded)
		return NOT_ALONE_AT_THE_START;
	static RecursiveLock lock;
	lock.lock();
	lock.lock();
	std::atomic<long> tid{0};
	std::atomic<bool> took{false}, left{false}, got_it{false};
	std::thread other([&] {
		took = lock.try_lock();
		left = lock.unlock();
		tid = long(syscall(SYS_gettid));
		// No spin: it sleeps in the kernel at once.
		lock.lock(0);
		got_it = true;
		lock.unlock();
	});
	while (tid == 0)
		std::this_thread::yield();
	int code = 0;
	if (!recursive_lock_test::stays_asleep(tid))
		code |= NEW_THREAD_DID_NOT_SLEEP;
	if (!lock.held_by_caller() || !lock.unlock() || got_it || !lock.unlock())
		code |= HOLDER_LOST_IT;
	other.join();
	if (took)
		code |= NEW_THREAD_TOOK_IT;
	if (left)
		code |= NEW_THREAD_LEFT_IT;
	if (!got_it || !recursive_lock_test::free_for_another_thread(lock) || lock.held_by_caller())
		code |= NOT_FREE_AFTER;
	if (code)
		std::fprintf(stderr, "faults %d\n", code);
	return code;
}

} // namespace

TEST(RecursiveLockOneThread, a_lock_taken_alone_holds_against_a_thread_started_while_held)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(std::_Exit(taken_alone_then_met()), testing::ExitedWithCode(0), "");
}
