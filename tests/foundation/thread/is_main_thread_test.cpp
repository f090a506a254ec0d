// is_main_thread asked from many threads while the manager's record vector grows and shrinks.
#include "foundation/memory/memory.h"
#include "foundation/thread/thread_manager.h"

#include "support/installed_thread_manager.h"
#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace gorvane;

namespace {

class IsMainThread : public gorvane_test::MemoryGlobalsTest
{};

std::atomic<int> wrong_answers{0};
std::atomic<bool> release_churn{false};

// Holds its record in the manager until released, so that the record vector keeps growing (and
// reallocating) while the askers read.
unsigned ask_wait_and_end(void *)
{
	if (is_main_thread(true))
		++wrong_answers;
	while (!release_churn.load())
		std::this_thread::yield();
	return 0;
}

} // namespace

TEST_F(IsMainThread, answers_right_while_the_record_vector_grows_and_shrinks)
{
	// Each round makes a fresh manager, so its vector grows again from one record.
	for (int round = 0; round < 3; ++round) {
		gorvane_test::InstalledThreadManager installed;
		ThreadManager &manager = installed.manager();
		std::atomic<bool> stop{false};
		std::vector<std::thread> askers;
		for (int i = 0; i < 4; ++i) {
			askers.emplace_back([&] {
				for (uint32_t n = 0; !stop.load(); ++n) {
					if (is_main_thread(true))
						++wrong_answers;
					if (n % 256 == 0)
						manager.rename_all_for_debugger();
				}
			});
		}
		release_churn.store(false);
		std::vector<uint32_t> ids;
		for (int i = 0; i < 48; ++i) {
			ids.push_back(manager.create_thread("churn", ask_wait_and_end, nullptr, 0, 0));
			EXPECT_TRUE(is_main_thread(false));
		}
		// The ending threads swap-erase their records while the askers go on.
		release_churn.store(true);
		for (uint32_t id : ids)
			manager.wait_for_thread(id);
		stop.store(true);
		for (std::thread &t : askers)
			t.join();
	}
	EXPECT_EQ(wrong_answers.load(), 0);
}
