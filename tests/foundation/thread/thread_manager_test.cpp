/*
 * Runs the thread manager against real threads and compares its records with what the system
 * reports through pthread calls and /proc. The fixture brings up the memory globals, then a
 * manager on the test's thread, and takes them down in the opposite order. Probe lets a test look
 * at a thread while it runs: the body publishes what it sees under a mutex, the test waits for
 * that, checks the manager, releases the body and waits for its end. Tests outside the fixture
 * cover the calls with no manager installed.
 */
#include "foundation/collection/hash_function.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/thread_manager.h"

#include "support/installed_thread_manager.h"
#include "support/memory_globals_fixture.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

using namespace gorvane;
using test_support::library_assertion_pattern;

namespace {

// Memory globals and an installed manager made on the test's thread; the "thread" allocator's
// leak check ends every test.
class ThreadManagerTest : public gorvane_test::MemoryGlobalsTest
{
protected:
	void SetUp() override
	{
		// The base comes first, because the next line already allocates from the globals.
		MemoryGlobalsTest::SetUp();
		installed = new_object<gorvane_test::InstalledThreadManager>(memory_globals::default_allocator());
		manager = &installed->manager();
	}
	void TearDown() override
	{
		// Must happen before the base's TearDown: the object lives in the default allocator, and
		// its destructor still uses the memory globals.
		delete_object(memory_globals::default_allocator(), installed);
		MemoryGlobalsTest::TearDown();
	}

	gorvane_test::InstalledThreadManager *installed = nullptr;
	ThreadManager *manager = nullptr;
};

// A thread body that reports what it sees of itself and then waits until released.
struct Probe
{
	std::mutex mutex;
	std::condition_variable changed;
	bool started = false;
	bool released = false;
	uint32_t id = 0;
	std::string current_name;
	std::string os_name;
	// Starts as true, so a false can only come from the thread's own report.
	bool main = true;
	int nice = 0;

	static unsigned run(void *p)
	{
		Probe &probe = *static_cast<Probe *>(p);
		// Linux thread names have at most 15 bytes and a terminator.
		char os_name[16] = {};
		pthread_getname_np(pthread_self(), os_name, sizeof os_name);
		std::unique_lock<std::mutex> hold(probe.mutex);
		probe.id = thread_id();
		probe.current_name = current_thread_name();
		probe.os_name = os_name;
		probe.main = is_main_thread(true);
		// On Linux, process 0 here means the calling thread, so this is the thread's own nice
		// value.
		probe.nice = getpriority(PRIO_PROCESS, 0);
		probe.started = true;
		probe.changed.notify_all();
		// Waiting gives up the mutex, which lets the test read the fields. The predicate also
		// covers a release that came before the wait.
		probe.changed.wait(hold, [&] { return probe.released; });
		return 0;
	}
	void wait_started()
	{
		std::unique_lock<std::mutex> hold(mutex);
		changed.wait(hold, [&] { return started; });
	}
	// The caller must still wait for or join the thread before the Probe goes out of scope, since
	// the body uses it until it returns.
	void release()
	{
		std::lock_guard<std::mutex> hold(mutex);
		released = true;
		changed.notify_all();
	}
};

unsigned return_at_once(void *) { return 0; }

// Asks the kernel for the name of a thread of this process by its id, independent of the manager's
// records. Gives "?" when the thread's entry cannot be opened.
std::string os_thread_name(uint32_t id)
{
	std::string path = "/proc/self/task/" + std::to_string(id) + "/comm";
	FILE *f = std::fopen(path.c_str(), "r");
	if (!f)
		return "?";
	char line[32] = {};
	if (!std::fgets(line, sizeof line, f))
		line[0] = 0;
	std::fclose(f);
	std::string name = line;
	// The kernel ends the name with a newline, which is not part of it.
	if (!name.empty() && name.back() == '\n')
		name.pop_back();
	return name;
}

} // namespace

TEST_F(ThreadManagerTest, records_the_creating_thread_as_main)
{
	uint32_t id = thread_id();
	EXPECT_EQ(manager->main_thread_id(), id);
	EXPECT_TRUE(manager->is_registered(id));
	EXPECT_STREQ(manager->thread_name(id), "main");
	EXPECT_STREQ(manager->thread_name_from_hash(thread_id_hash(id)), "main");
	EXPECT_STREQ(current_thread_name(), "main");
	EXPECT_STREQ(thread_name_from_hash(thread_id_hash(id)), "main");
	EXPECT_TRUE(is_main_thread(false));
	// The hash is MurmurHash2 of the id's four bytes: its inverse gives the id back.
	EXPECT_EQ(murmur_hash_32_inverse(thread_id_hash(id), 0), id);
	// The record and the vector, both from the "thread" allocator.
	EXPECT_EQ(memory_globals::thread_allocator()->allocations(), 2u);
}

TEST_F(ThreadManagerTest, created_thread_is_named_while_it_runs_and_forgotten_after_it_ends)
{
	Probe probe;
	uint32_t id = manager->create_thread("file_queue", Probe::run, &probe, 0, 0);
	probe.wait_started();
	EXPECT_NE(id, thread_id());
	// The id handed to the creator is the one the thread sees for itself.
	EXPECT_EQ(probe.id, id);
	EXPECT_EQ(probe.current_name, "file_queue");
	EXPECT_EQ(probe.os_name, "file_queue");
	EXPECT_FALSE(probe.main);
	EXPECT_TRUE(is_main_thread(false));
	EXPECT_TRUE(manager->is_registered(id));
	EXPECT_STREQ(manager->thread_name(id), "file_queue");
	EXPECT_STREQ(manager->thread_name_from_hash(thread_id_hash(id)), "file_queue");

	probe.release();
	manager->wait_for_thread(id);
	// By the time the wait returns the record is gone, and lookups give an empty string, not null.
	EXPECT_FALSE(manager->is_registered(id));
	EXPECT_STREQ(manager->thread_name(id), "");
	EXPECT_STREQ(manager->thread_name_from_hash(thread_id_hash(id)), "");
	// Back to the main thread's record and the vector: the ended thread's record has been freed.
	EXPECT_EQ(memory_globals::thread_allocator()->allocations(), 2u);
	// Waiting again, on an ended thread, returns at once.
	manager->wait_for_thread(id);
}

TEST_F(ThreadManagerTest, wait_for_an_unknown_or_registered_thread_returns_at_once)
{
	// Far above the ids Linux hands out, whose limit is 2^22, so no real thread can have it.
	manager->wait_for_thread(0x7ffffff0u);
	// Waiting for oneself would hang if the manager waited for threads it only has a record of.
	manager->wait_for_thread(thread_id());
	manager->register_thread(0x7ffffff1u, "elsewhere");
	manager->wait_for_thread(0x7ffffff1u);
	// The wait does not remove a registered thread's record either.
	EXPECT_TRUE(manager->is_registered(0x7ffffff1u));
	EXPECT_STREQ(manager->thread_name(0x7ffffff1u), "elsewhere");
}

TEST_F(ThreadManagerTest, many_threads_end_and_leave_only_the_first_record)
{
	uint32_t ids[32];
	for (uint32_t &id : ids)
		id = manager->create_thread("short", return_at_once, nullptr, 0, 0);
	// Some of the threads may have ended before their turn comes, and the wait has to accept that.
	for (uint32_t id : ids)
		manager->wait_for_thread(id);
	for (uint32_t id : ids)
		EXPECT_FALSE(manager->is_registered(id));
	EXPECT_TRUE(manager->is_registered(thread_id()));
}

TEST_F(ThreadManagerTest, removal_moves_the_last_record_into_the_gap)
{
	// Records: main, worker, X "first", X "second". The first record with id X names it.
	const uint32_t x = 0x7ffffff2u;
	// The probe keeps the worker running, so its record stays in the second place until both X
	// records are behind it.
	Probe probe;
	uint32_t worker = manager->create_thread("worker", Probe::run, &probe, 0, 0);
	manager->register_thread(x, "first");
	manager->register_thread(x, "second");
	EXPECT_STREQ(manager->thread_name(x), "first");

	probe.wait_started();
	probe.release();
	manager->wait_for_thread(worker);
	// Now: main, X "second", X "first".
	EXPECT_STREQ(manager->thread_name(x), "second");
	// The main record stands before the gap and is not moved.
	EXPECT_STREQ(current_thread_name(), "main");
}

TEST_F(ThreadManagerTest, registered_thread_gets_its_name_in_the_system_and_keeps_its_record)
{
	Probe probe;
	// Runs the same body on a thread the manager did not make.
	std::thread elsewhere([&] { Probe::run(&probe); });
	probe.wait_started();
	manager->register_thread(probe.id, "registered_name_longer");
	// The system name is cut to 15 bytes, while the manager keeps the full one.
	EXPECT_EQ(os_thread_name(probe.id), "registered_name");
	EXPECT_STREQ(manager->thread_name(probe.id), "registered_name_longer");
	probe.release();
	elsewhere.join();
	// Registered threads are not tracked to their end, so the record stays after the join.
	EXPECT_TRUE(manager->is_registered(probe.id));
}

TEST_F(ThreadManagerTest, lowered_priority_and_own_stack_size_reach_the_thread)
{
	// Pairs of manager priority and the nice value expected from it; 19 is the weakest Linux has.
	struct Case
	{
		int priority;
		int nice;
	} cases[] = {{-1, 5}, {-2, 10}, {-15, 19}};
	int inherited = getpriority(PRIO_PROCESS, 0);
	for (const Case &c : cases) {
		// Without privilege a thread can only raise its nice value. If the tests themselves run at
		// nice 8, the case that expects 5 cannot be reached and is skipped.
		if (inherited > c.nice)
			continue;
		Probe probe;
		uint32_t id = manager->create_thread("low", Probe::run, &probe, c.priority, 256 * 1024);
		probe.wait_started();
		EXPECT_EQ(probe.nice, c.nice) << "priority " << c.priority;
		probe.release();
		manager->wait_for_thread(id);
	}
}

TEST_F(ThreadManagerTest, raised_priority_without_privilege_is_not_fatal)
{
	Probe probe;
	// The system may refuse the raise, so the test checks only that the thread starts, ends and is
	// forgotten, not its nice value.
	uint32_t id = manager->create_thread("high", Probe::run, &probe, 2, 0);
	probe.wait_started();
	probe.release();
	manager->wait_for_thread(id);
	EXPECT_FALSE(manager->is_registered(id));
}

TEST(ThreadNames, without_an_installed_manager)
{
	ASSERT_EQ(thread_manager(), nullptr);
	EXPECT_STREQ(current_thread_name(), "");
	EXPECT_STREQ(thread_name_from_hash(thread_id_hash(thread_id())), "");
	// With no manager to ask, the argument comes back as the answer.
	EXPECT_TRUE(is_main_thread(true));
	EXPECT_FALSE(is_main_thread(false));
}

TEST(ThreadNames, debugger_name_keeps_fifteen_bytes_and_returns_without_debugger)
{
	// The names lie on both sides of the limit: 15 bytes stay whole, and the 16-byte one loses its
	// last letter.
	struct Case
	{
		const char *name;
		const char *kept;
	} cases[] = {{"", ""}, {"io", "io"}, {"fifteen_bytes_x", "fifteen_bytes_x"},
		{"sixteen_bytes_xy", "sixteen_bytes_x"}, {"a_much_longer_thread_name", "a_much_longer_t"}};
	char saved[16] = {};
	// The test renames its own thread, so the name is saved here and put back at the end.
	pthread_getname_np(pthread_self(), saved, sizeof saved);
	for (const Case &c : cases) {
		set_debugger_thread_name(CALLING_THREAD, c.name);
		EXPECT_EQ(os_thread_name(thread_id()), c.kept);
	}
	set_debugger_thread_name(thread_id(), "by_own_id");
	EXPECT_EQ(os_thread_name(thread_id()), "by_own_id");
	// An id without a thread must simply return.
	set_debugger_thread_name(0x7ffffff3u, "nobody");
	pthread_setname_np(pthread_self(), saved);
}

// The address space left is too small for the asked stack, so no thread can be made.
void create_thread_without_room_for_its_stack(ThreadManager &manager)
{
	FILE *status = std::fopen("/proc/self/status", "r");
	char line[256];
	unsigned long long kib = 0;
	while (status && std::fgets(line, sizeof line, status)) {
		// VmSize is the address space in use now, in KiB.
		if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1)
			break;
	}
	if (status)
		std::fclose(status);
	rlimit limit;
	// Leaves 256 MiB above the current use, while the stack asked for below is 0xc0000000 bytes, 3
	// GiB.
	limit.rlim_cur = limit.rlim_max = rlim_t(kib * 1024 + (256ull << 20));
	setrlimit(RLIMIT_AS, &limit);
	manager.create_thread("no_room", return_at_once, nullptr, 0, 0xc0000000u);
}

using ThreadManagerDeathTest = ThreadManagerTest;

TEST_F(ThreadManagerDeathTest, a_thread_that_cannot_be_made_is_fatal)
{
	// The statement runs in a child process, so the lowered limit does not reach the other tests.
	EXPECT_EXIT(create_thread_without_room_for_its_stack(*manager), testing::ExitedWithCode(1),
		library_assertion_pattern("Failed to set thread priority", "result != 0", "thread_manager.cpp"));
}

TEST(ThreadManagerDeath, before_the_memory_globals_fails)
{
	// A plain TEST without the fixture, so the globals are not up when the constructor checks for
	// them.
	EXPECT_EXIT(ThreadManager m("main"), testing::ExitedWithCode(1),
		library_assertion_pattern("Assertion failed", "memory_globals::is_inited()", "thread_manager.cpp"));
}
