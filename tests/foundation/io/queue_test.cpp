/*
 * Checks that Queue grows in the expected steps and stays first in, first out, by comparing it
 * with a std::deque.
 */
#include "foundation/io/queue.h"
#include "foundation/memory/system_allocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace gorvane;

TEST(Queue, grows_to_16_then_doubles)
{
	SystemAllocator a;
	Queue<int> q(a);
	std::vector<uint32_t> capacities;
	for (int i = 0; i < 40; ++i) {
		q.push_back(i);
		// Notes a capacity just when it changes: the pushes numbered 1, 17 and 33 grow it.
		if (capacities.empty() || capacities.back() != q.capacity())
			capacities.push_back(q.capacity());
	}
	EXPECT_EQ(capacities, (std::vector<uint32_t>{16, 32, 64}));
}

TEST(Queue, keeps_order_across_wrap_and_growth_like_a_deque)
{
	SystemAllocator a;
	Queue<int> q(a);
	std::deque<int> model;
	std::mt19937 rng(9);
	for (int step = 0; step < 20000; ++step) {
		// Two pushes to one pop on average, so the front advances while the queue grows.
		if (model.empty() || rng() % 3 != 0) {
			q.push_back(step);
			model.push_back(step);
		} else {
			ASSERT_EQ(q.front(), model.front());
			q.pop_front();
			model.pop_front();
		}
		ASSERT_EQ(q.size(), model.size());
	}
	for (uint32_t i = 0; i < q.size(); ++i)
		ASSERT_EQ(q[i], model[i]);
}
