/*
 * Starts, registers and unregisters threads and checks that the manager's records keep step with
 * them. Started threads either return at once or stop at a Gate, so a test can look at a record
 * while its thread is known to be alive. Afterwards the thread is joined by its handle or, without
 * one, watched until the system no longer lists it, and the records are counted again: the main
 * thread's should be left.
 */
#include "foundation/thread/thread_manager.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/event.h"
#include "foundation/utility/murmur_hash.h"
#include "foundation/utility/system.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace gorvane;

namespace {

// The globals, the "thread" allocator and a manager for one test.
class WithThreadManager : public foundation_2013_test::WithMemoryGlobals
{
protected:
	void SetUp() override
	{
		WithMemoryGlobals::SetUp();
		thread_manager::create_thread_allocator();
		manager = new_object<ThreadManager>(*memory_globals::default_allocator(), "main");
	}
	void TearDown() override
	{
		// The manager's records come from the thread allocator, so the manager goes first and the
		// memory globals last.
		delete_object(*memory_globals::default_allocator(), manager);
		thread_manager::destroy_thread_allocator();
		WithMemoryGlobals::TearDown();
	}
	ThreadManager *manager = nullptr;
};

void return_at_once(void *) {}

// Holds a thread at a known point: `started` tells the test it runs, `go_on` lets it end. The
// tests keep it on their stack, so the thread has to be finished with it before the test leaves
// its scope.
struct Gate
{
	RawEvent started{true, false};
	RawEvent go_on{true, false};
};

void wait_at_gate(void *argument)
{
	Gate &gate = *static_cast<Gate *>(argument);
	gate.started.set();
	gate.go_on.wait();
}

// Whether the thread of kernel id `id` still runs in this process.
bool thread_runs(uint32_t id)
{
	// Linux lists each thread of the process here by its kernel id and drops the entry once the
	// thread is gone.
	char path[64];
	std::snprintf(path, sizeof path, "/proc/self/task/%u", id);
	struct stat st;
	return stat(path, &st) == 0;
}

} // namespace

TEST(ThreadManager2013, without_a_manager_the_current_name_is_empty)
{
	EXPECT_STREQ(thread_manager::current_thread_name(), "");
	EXPECT_STREQ(thread_manager::thread_name_by_hash(1), "");
}

TEST_F(WithThreadManager, the_creating_thread_is_listed_by_id_and_hash)
{
	const uint32_t id = system::current_thread_id();
	EXPECT_STREQ(manager->thread_name(id), "main");
	EXPECT_STREQ(manager->thread_name_by_hash(murmur_hash_32(&id, 4, 0)), "main");
	EXPECT_STREQ(manager->thread_name(id + 100000), "");
	// The main thread is listed but was not started by the manager, so there is no handle to join
	// it by.
	EXPECT_FALSE(manager->thread_handle(id).valid);
	thread_manager::set_manager(manager);
	EXPECT_STREQ(thread_manager::current_thread_name(), "main");
	// Cleared because TearDown deletes the manager the global functions would still point to.
	thread_manager::set_manager(nullptr);
}

TEST_F(WithThreadManager, a_started_thread_has_its_name_until_its_entry_returns)
{
	Gate gate;
	const uint32_t id = manager->create_thread("worker", wait_at_gate, &gate, 0);
	gate.started.wait();
	EXPECT_STREQ(manager->thread_name(id), "worker");
	const ThreadHandle handle = manager->thread_handle(id);
	ASSERT_TRUE(handle.valid);
	gate.go_on.set();
	thread_manager::wait_for_thread(handle);
	EXPECT_STREQ(manager->thread_name(id), "");
	EXPECT_EQ(manager->record_count(), 1u);
}

// An entry that returns at once used to unregister before its record was listed, leaving a record
// of a dead thread behind; and one that ended before its handle was asked for could be neither
// joined nor detached (the thread sanitizer reports such a thread as leaked).
TEST_F(WithThreadManager, a_thread_whose_entry_returns_at_once_leaves_no_record)
{
	std::vector<uint32_t> unjoined;
	for (int i = 0; i < 50; ++i) {
		const uint32_t id = manager->create_thread("brief", return_at_once, nullptr, 0);
		ASSERT_NE(id, ThreadManager::NO_THREAD);
		const ThreadHandle handle = manager->thread_handle(id);
		// Either outcome is right, depending on whether the thread ended before its handle was
		// asked for. With no handle the record must already be gone.
		if (handle.valid) {
			thread_manager::wait_for_thread(handle);
		} else {
			EXPECT_STREQ(manager->thread_name(id), "");
			unjoined.push_back(id);
		}
	}
	// A thread takes its record away before it ends: once the threads nobody joined have ended,
	// only the main record is left.
	for (const uint32_t id : unjoined) {
		while (thread_runs(id))
			system::sleep_milliseconds(1);
	}
	EXPECT_EQ(manager->record_count(), 1u);
	EXPECT_EQ(thread_manager::thread_allocator()->allocations(), 2u) << "the vector and the main record";
}

TEST_F(WithThreadManager, register_unregister_and_the_registered_list)
{
	manager->register_thread(77, "seventy-seven");
	manager->register_thread(0xFFFFFFF0u, "high");
	StringStream text(*memory_globals::default_allocator());
	manager->write_registered_threads(text);
	char main_line[64];
	std::snprintf(
		main_line, sizeof main_line, "%016llx main\n", (unsigned long long)system::current_thread_id());
	// Ids are written as 16 lower-case hex digits, in the order registered: 77 is 4d.
	EXPECT_EQ(std::string(text.c_str()),
		std::string("Registered threads: \n") + main_line +
			"000000000000004d seventy-seven\n00000000fffffff0 high\n");
	// An unknown id is ignored, so main, 77 and "high" remain.
	manager->unregister_thread(12345);
	EXPECT_EQ(manager->record_count(), 3u);
	manager->unregister_thread(77);
	EXPECT_STREQ(manager->thread_name(77), "");
	EXPECT_STREQ(manager->thread_name(0xFFFFFFF0u), "high");
	EXPECT_EQ(manager->record_count(), 2u);
}

TEST_F(WithThreadManager, unregistering_a_started_thread_before_it_ends_frees_its_record_once)
{
	// A join or wait that hangs below ends the process by signal after 30 seconds; alarm(0) at the
	// end calls it off.
	alarm(30);
	for (const bool take_handle : {true, false}) {
		Gate gate;
		const uint32_t id = manager->create_thread("worker", wait_at_gate, &gate, 0);
		ASSERT_NE(id, ThreadManager::NO_THREAD);
		gate.started.wait();
		const ThreadHandle handle =
			take_handle ? manager->thread_handle(id) : ThreadHandle{pthread_t(), false};
		// The thread is still at the gate, so its record goes early. The second call, and the
		// thread's own clean-up when its entry returns, find nothing left to free.
		manager->unregister_thread(id);
		manager->unregister_thread(id);
		EXPECT_STREQ(manager->thread_name(id), "") << take_handle;
		EXPECT_EQ(manager->record_count(), 1u) << take_handle;
		gate.go_on.set();
		if (take_handle)
			thread_manager::wait_for_thread(handle);
		else
			while (thread_runs(id))
				system::sleep_milliseconds(1);
		EXPECT_EQ(manager->record_count(), 1u) << take_handle;
		EXPECT_EQ(thread_manager::thread_allocator()->allocations(), 2u) << "the vector and the main record";
	}
	alarm(0);
}
