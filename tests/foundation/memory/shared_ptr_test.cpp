/*
 * Exercises a shared pointer that keeps its count in a separate four-byte allocation from the
 * object's own allocator. Copies share that counter, and the holder that brings it to zero
 * destroys the object and frees both allocations. The cases watch this from two sides: a counter
 * of destructor runs that lives outside the object, and the byte total of a test allocator. Sole
 * ownership can be taken out only while the count is 1, after which the caller must delete the
 * object.
 */
#include "foundation/memory/auto_ptr.h"

#include "support/test_allocator.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace gorvane;
using gorvane_test::TestAllocator;
using test_support::library_assertion_pattern;

namespace {

struct Base
{
	virtual ~Base() = default;
};

// Counts destructions through the base's virtual destructor.
struct Counted : Base
{
	explicit Counted(int &destroyed) : destroyed(destroyed) {}
	~Counted() override { ++destroyed; }
	// Refers to a variable outside the object, so the count can still be read once the object is
	// gone.
	int &destroyed;
};

TEST(SharedPtr, the_last_of_three_copies_destroys_the_object_once_in_any_order)
{
	// Each row gives the order in which the holders release; the original holder comes last in
	// some rows and a copy in others.
	const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
	for (const auto &order : orders) {
		TestAllocator a;
		int destroyed = 0;
		SharedPtr<Base> p[3];
		p[0] = SharedPtr<Base>(new_object<Counted>(a, destroyed), a);
		p[1] = p[0];
		p[2] = p[1];
		EXPECT_EQ(*p[0]._counter, 3u);
		// The 4 is the counter: copies add no memory, so three holders cost the same as one.
		EXPECT_EQ(a.total_allocated(), sizeof(Counted) + 4);
		for (int k = 0; k < 3; ++k) {
			EXPECT_EQ(destroyed, 0);
			p[order[k]].release();
			EXPECT_EQ(p[order[k]].get(), nullptr);
		}
		EXPECT_EQ(destroyed, 1);
		EXPECT_EQ(a.total_allocated(), 0u);
	}
}

TEST(SharedPtr, counter_is_four_bytes_from_the_object_allocator)
{
	TestAllocator a;
	int destroyed = 0;
	{
		SharedPtr<Base> p(new_object<Counted>(a, destroyed), a);
		EXPECT_EQ(a.allocated_size(p._counter), 4u);
		// The object is allocated before the pointer is built, so the latest recorded alignment is
		// the counter's.
		EXPECT_EQ(a.alignments.back(), 4u);
		EXPECT_EQ(*p._counter, 1u);
		const SharedPtr<Base> copy(p);
		EXPECT_EQ(*p._counter, 2u);
	}
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(SharedPtr, releasing_an_empty_pointer_leaves_it_empty)
{
	SharedPtr<Base> p;
	p.release();
	EXPECT_EQ(p.get(), nullptr);
	EXPECT_EQ(p._counter, nullptr);
	EXPECT_EQ(p._allocator, nullptr);
}

TEST(SharedPtr, assignment_to_itself_keeps_the_object)
{
	TestAllocator a;
	int destroyed = 0;
	SharedPtr<Base> p(new_object<Counted>(a, destroyed), a);
	SharedPtr<Base> &same = p;
	// With a single holder, releasing the old target first would take the count from 1 to 0 and
	// destroy the very object being assigned.
	p = same;
	EXPECT_EQ(destroyed, 0);
	EXPECT_NE(p.get(), nullptr);
	EXPECT_EQ(*p._counter, 1u);
	p.release();
	EXPECT_EQ(destroyed, 1);
}

int _callbacks = 0;
void count_release(void *argument) { _callbacks += *static_cast<int *>(argument); }

TEST(SharedPtr, copies_carry_the_release_callback_which_runs_once)
{
	TestAllocator a;
	int destroyed = 0, weight = 10;
	SharedPtr<Base> p(new_object<Counted>(a, destroyed), a);
	// Set before q is made, because a copy takes over the callback and its argument as they are at
	// that moment.
	p._release_callback = count_release;
	p._release_argument = &weight;
	SharedPtr<Base> q(p);
	EXPECT_EQ(q._release_callback, &count_release);
	p.release();
	EXPECT_EQ(_callbacks, 0);
	q.release();
	// The callback adds the weight, so 10 means one run; a run for each holder would give 20.
	EXPECT_EQ(_callbacks, 10);
	EXPECT_EQ(destroyed, 1);
}

TEST(SharedPtr, sole_owner_takes_the_object_out)
{
	TestAllocator a;
	int destroyed = 0;
	SharedPtr<Base> p(new_object<Counted>(a, destroyed), a);
	Base *object = p.take_sole_ownership();
	EXPECT_EQ(p.get(), nullptr);
	EXPECT_EQ(destroyed, 0);
	// Only the counter's four bytes were freed; the object now belongs to the caller, who deletes
	// it through the same allocator.
	EXPECT_EQ(a.total_allocated(), sizeof(Counted));
	delete_object(a, object);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(SharedPtrDeathTest, taking_sole_ownership_with_another_holder_asserts)
{
	TestAllocator a;
	int destroyed = 0;
	SharedPtr<Base> p(new_object<Counted>(a, destroyed), a);
	const SharedPtr<Base> other(p);
	EXPECT_EXIT(p.take_sole_ownership(), ::testing::ExitedWithCode(1),
		library_assertion_pattern("Assertion failed", "*_counter == 1", "auto_ptr.h"));
	SharedPtr<Base> empty;
	// An empty pointer has no counter, so the check on the pointer itself fails before any count
	// is read.
	EXPECT_EXIT(empty.take_sole_ownership(), ::testing::ExitedWithCode(1),
		library_assertion_pattern("Assertion failed", "_counter", "auto_ptr.h"));
}

} // namespace
