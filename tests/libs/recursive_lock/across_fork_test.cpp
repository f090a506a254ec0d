// A lock held when the process forks, seen in the child: held by another thread, which the child
// does not have, or by the forking thread, which goes on in the child as it did. The system's
// recursive mutex is held beside it as the reference.

#include "recursive_lock/recursive_lock.h"

#include "test_support/fork_returned.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using recursive_lock::RecursiveLock;

namespace {

// Threads the child starts, all alive at once: more than the stacks glibc keeps for reuse, so
// that one of them gets the stack, and the thread pointer, of the thread that held the lock.
constexpr int CHILD_THREADS = 32;

// What the child found wrong, a bit each: its exit code.
enum ChildFault : int
{
	FORKING_THREAD_TOOK_THE_GONE_HOLDERS_LOCK = 1,
	FORKING_THREAD_LEFT_THE_GONE_HOLDERS_LOCK = 2,
	FORKING_THREAD_LOST_ITS_OWN_LOCK = 4,
	NEW_THREAD_TOOK_THE_GONE_HOLDERS_LOCK = 8,
	NEW_THREAD_TOOK_THE_GONE_HOLDERS_MUTEX = 16,
	OWN_LOCK_NOT_FREE_AFTER_ITS_LEAVES = 32,
	// Not a fault: a thread of the child got the gone holder's thread pointer, the case at stake.
	HOLDERS_THREAD_POINTER_REUSED = 64,
};

std::string faults_text(int code)
{
	static const std::pair<int, const char *> names[] = {
		{FORKING_THREAD_TOOK_THE_GONE_HOLDERS_LOCK, "the forking thread took the gone holder's lock"},
		{FORKING_THREAD_LEFT_THE_GONE_HOLDERS_LOCK, "the forking thread left the gone holder's lock"},
		{FORKING_THREAD_LOST_ITS_OWN_LOCK, "the forking thread could not take or leave its own lock"},
		{NEW_THREAD_TOOK_THE_GONE_HOLDERS_LOCK, "a new thread took the gone holder's lock"},
		{NEW_THREAD_TOOK_THE_GONE_HOLDERS_MUTEX, "a new thread took the gone holder's system mutex"},
		{OWN_LOCK_NOT_FREE_AFTER_ITS_LEAVES, "the forking thread's lock was not free after its leaves"},
	};
	std::string text;
	for (const auto &name : names)
		if (code & name.first)
			text += std::string(name.second) + "; ";
	return text;
}

struct Held
{
	RecursiveLock gone_holders_lock;
	pthread_mutex_t gone_holders_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
	pthread_t gone_holder{};
	RecursiveLock own_lock;
	int own_depth = 0;
};

// The child's checks; its exit code.
int in_child(Held &held)
{
	int code = 0;
	if (held.gone_holders_lock.try_lock() || held.gone_holders_lock.held_by_caller())
		code |= FORKING_THREAD_TOOK_THE_GONE_HOLDERS_LOCK;
	if (held.gone_holders_lock.unlock())
		code |= FORKING_THREAD_LEFT_THE_GONE_HOLDERS_LOCK;
	// Its own lock: held, taken once more, left as often, then no more.
	bool own = held.own_lock.held_by_caller() && held.own_lock.try_lock();
	for (int i = 0; i <= held.own_depth; ++i)
		own = held.own_lock.unlock() && own;
	if (!own || held.own_lock.unlock())
		code |= FORKING_THREAD_LOST_ITS_OWN_LOCK;

	std::atomic<int> tried{0}, took_lock{0}, took_mutex{0}, reused{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < CHILD_THREADS; ++i)
		threads.emplace_back([&] {
			reused += pthread_equal(pthread_self(), held.gone_holder) != 0;
			took_lock += held.gone_holders_lock.try_lock() || held.gone_holders_lock.held_by_caller();
			took_mutex += pthread_mutex_trylock(&held.gone_holders_mutex) == 0;
			// Every thread keeps its stack until all have tried.
			++tried;
			while (tried < CHILD_THREADS)
				std::this_thread::yield();
		});
	for (std::thread &t : threads)
		t.join();
	if (took_lock)
		code |= NEW_THREAD_TOOK_THE_GONE_HOLDERS_LOCK;
	if (took_mutex)
		code |= NEW_THREAD_TOOK_THE_GONE_HOLDERS_MUTEX;
	if (reused)
		code |= HOLDERS_THREAD_POINTER_REUSED;

	bool own_free = false;
	std::thread([&] {
		own_free = held.own_lock.try_lock();
		if (own_free)
			held.own_lock.unlock();
	}).join();
	if (!own_free)
		code |= OWN_LOCK_NOT_FREE_AFTER_ITS_LEAVES;
	return code;
}

} // namespace

TEST(RecursiveLockAcrossFork, a_thread_started_in_the_child_does_not_pass_for_the_holder_that_is_gone)
{
#ifdef RECURSIVE_LOCK_TSAN
	GTEST_SKIP() << "the thread sanitizer does not follow threads started after a fork made with several "
					"(it takes the new thread that gets the gone holder's thread for the gone holder)";
#endif
	// Each case: how often the forking thread holds its own lock at the fork.
	for (int own_depth : {1, 3}) {
		Held held;
		held.own_depth = own_depth;
		for (int i = 0; i < own_depth; ++i)
			held.own_lock.lock();
		std::atomic<int> stage{0};
		std::thread holder([&] {
			held.gone_holders_lock.lock();
			held.gone_holders_lock.lock();
			pthread_mutex_lock(&held.gone_holders_mutex);
			stage = 1;
			while (stage != 2)
				std::this_thread::yield();
			pthread_mutex_unlock(&held.gone_holders_mutex);
			held.gone_holders_lock.unlock();
			held.gone_holders_lock.unlock();
		});
		held.gone_holder = holder.native_handle();
		while (stage != 1)
			std::this_thread::yield();

		const pid_t child = test_support::fork_returned(fork);
		if (child == 0)
			_exit(in_child(held));
		int status = 0;
		const bool ended = child > 0 && waitpid(child, &status, 0) == child;
		stage = 2;
		holder.join();
		for (int i = 0; i < own_depth; ++i)
			EXPECT_TRUE(held.own_lock.unlock());

		ASSERT_TRUE(ended) << own_depth << ": no child came back from the fork";
		ASSERT_TRUE(WIFEXITED(status)) << own_depth << ": the child did not exit, status " << status;
		const int code = WEXITSTATUS(status);
		EXPECT_EQ(code & ~HOLDERS_THREAD_POINTER_REUSED, 0) << own_depth << ": " << faults_text(code);
		EXPECT_TRUE(code & HOLDERS_THREAD_POINTER_REUSED)
			<< own_depth
			<< ": no thread of the child got the gone holder's thread pointer; the case is not met";
	}
}

// glibc runs the fork handlers of several threads' forks at once: each forking thread keeps its own
// locks in its own child.
TEST(RecursiveLockAcrossFork, threads_forking_at_once_each_keep_their_locks_in_their_children)
{
	constexpr int FORKING_THREADS = 4;
	constexpr int FORKS_EACH = 200;
	std::atomic<int> ready{0}, lost{0}, unforked{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < FORKING_THREADS; ++t)
		threads.emplace_back([&] {
			RecursiveLock own;
			own.lock();
			for (int i = 0; i < FORKS_EACH; ++i) {
				// The threads fork together, round by round.
				++ready;
				while (ready < FORKING_THREADS * (i + 1))
					std::this_thread::yield();
				const pid_t child = test_support::fork_returned(fork);
				if (child == 0)
					_exit(own.held_by_caller() && own.unlock() && !own.unlock() ? 0 : 1);
				int status = 0;
				if (child == -1 || waitpid(child, &status, 0) != child)
					++unforked;
				else if (status != 0)
					++lost;
			}
			own.unlock();
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(unforked, 0);
	EXPECT_EQ(lost, 0) << "children of " << FORKING_THREADS * FORKS_EACH
					   << " forks where the forking thread did not hold its lock";
}
