/*
 * Follows a BudgetAllocator over a PageAllocator through takes, frees and restarts. start() sets a
 * new budget and makes what is held at that moment the baseline; taken() is the highest rise above
 * it, and passing the budget sets a state that lasts until the next start().
 */
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/page_allocator.h"

#include <gtest/gtest.h>

using namespace gorvane;

// Every block of a page allocator holds whole 64 KiB pages: the counts below are exact.
TEST(BudgetAllocator, taken_is_the_most_held_since_start_and_frees_do_not_give_it_back)
{
	const uint64_t PAGE = 65536;
	PageAllocator page("page");
	BudgetAllocator budget(page);
	void *before = budget.allocate(10, 8);
	budget.start(3 * PAGE);
	EXPECT_EQ(budget.taken(), 0u);
	void *a = budget.allocate(10, 8);
	// 70000 bytes need two pages, so with the page of a the rise is 3. The block taken before
	// start() counts in the total of 4 only.
	void *b = budget.allocate(70000, 8);
	EXPECT_EQ(budget.taken(), 3 * PAGE);
	EXPECT_EQ(budget.total_allocated(), 4 * PAGE);
	EXPECT_FALSE(budget.spent()) << "reaching the budget is not passing it";
	budget.deallocate(b);
	EXPECT_EQ(budget.taken(), 3 * PAGE) << "a free does not give back what was taken";
	void *c = budget.allocate(10, 8);
	EXPECT_EQ(budget.taken(), 3 * PAGE);
	// a, c and d now hold 1 + 1 + 2 = 4 pages above the baseline, one more than the budget.
	void *d = budget.allocate(70000, 8);
	EXPECT_EQ(budget.taken(), 4 * PAGE);
	EXPECT_TRUE(budget.spent());
	budget.deallocate(before);
	budget.deallocate(d);
	EXPECT_TRUE(budget.spent()) << "what was spent stays spent until the next start";
	budget.start(PAGE);
	EXPECT_FALSE(budget.spent());
	// The baseline is now the two pages of a and c. Freeing c drops to one page, and e only climbs
	// back to two, so nothing counts as taken.
	budget.deallocate(c);
	void *e = budget.allocate(10, 8);
	EXPECT_EQ(budget.taken(), 0u) << "blocks freed since the start make room first";
	EXPECT_EQ(budget.dealloc(nullptr), 0u);
	budget.deallocate(a);
	budget.deallocate(e);
	EXPECT_EQ(budget.total_allocated(), 0u);
	EXPECT_EQ(page.total_allocated(), 0u);
}

TEST(BudgetAllocator, would_pass_tells_whether_a_block_of_that_size_would_pass_the_budget_now)
{
	const uint64_t PAGE = 65536;
	PageAllocator page("page");
	BudgetAllocator budget(page);
	budget.start(3 * PAGE);
	void *a = budget.allocate(10, 8);
	EXPECT_FALSE(budget.would_pass(2 * PAGE)) << "reaching the budget is not passing it";
	budget.deallocate(a);
	EXPECT_FALSE(budget.would_pass(3 * PAGE)) << "what is held now counts, not what was taken";
	EXPECT_FALSE(budget.spent()) << "asking takes nothing";
	EXPECT_TRUE(budget.would_pass(3 * PAGE + 1));
	EXPECT_TRUE(budget.spent()) << "a block that would pass spends the budget: the work stops";
	EXPECT_EQ(budget.taken(), PAGE) << "though it was never taken";
	// Even a size of zero is refused here, because the earlier refusal already spent the budget.
	EXPECT_TRUE(budget.would_pass(0));
	budget.start(3 * PAGE);
	EXPECT_FALSE(budget.spent());
	EXPECT_TRUE(budget.would_pass(~uint64_t(0))) << "no size wraps the sum";
	budget.start(3 * PAGE);
	void *b = budget.allocate(4 * PAGE, 8);
	budget.deallocate(b);
	EXPECT_TRUE(budget.would_pass(0)) << "a spent budget stays spent";
	EXPECT_EQ(page.total_allocated(), 0u);
}
