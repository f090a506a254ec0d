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
{
};

std::atomic<int> wrong_answers{0};

unsigned ask_and_end(void *)
{
	if (is_main_thread(true))
		++wrong_answers;
	return 0;
}

} // namespace

TEST_F(IsMainThread, answers_right_during_concurrent_thread_creation_and_removal)
{
	{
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
		// Each round appends records (growing the vector) and the ending threads swap-erase theirs.
		for (int round = 0; round < 10; ++round) {
			uint32_t ids[16];
			for (uint32_t &id : ids) {
				id = manager.create_thread("churn", ask_and_end, nullptr, 0, 0);
				EXPECT_TRUE(is_main_thread(false));
			}
			for (uint32_t id : ids)
				manager.wait_for_thread(id);
		}
		stop.store(true);
		for (std::thread &t : askers)
			t.join();
	}
	EXPECT_EQ(wrong_answers.load(), 0);
}
