/*
 * Covers the growth, element lifetime and ownership rules of the containers. Arrays are tried on
 * two allocators, because the capacity they get depends on whether the allocator reports a usable
 * block size. Vectors and shared pointers are watched through static counters in small element
 * types. Misuse is run inside report_text(), whose returned text is searched for the message.
 */
#include <gtest/gtest.h>

#include "foundation/collection/array.h"
#include "foundation/collection/shared_ptr.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/temp_allocator.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class Arrays : public gorvane_test::MemoryGlobals
{};

TEST_F(Arrays, grow_to_twice_plus_ten_over_an_allocator_without_usable_sizes)
{
	TempAllocator<256> ta;
	Array<unsigned> a(ta);
	std::vector<uint32_t> capacities;
	for (unsigned i = 0; i < 71; ++i) {
		// Capacity goes from c to 2 * c + 10: 0, 10, 30, 70, 150. The 71st push is the one that
		// needs the last step.
		a.push_back(i);
		if (capacities.empty() || capacities.back() != a.capacity())
			capacities.push_back(a.capacity());
	}
	EXPECT_EQ(capacities, (std::vector<uint32_t>{10, 30, 70, 150}));
	for (unsigned i = 0; i < 71; ++i)
		ASSERT_EQ(a[i], i);
}

TEST_F(Arrays, take_the_allocators_usable_size_as_capacity)
{
	Array<unsigned> a(memory_globals::default_allocator());
	a.set_capacity(5);
	EXPECT_EQ(a.capacity(), 5u); // a 20-byte slot
	// 11 elements need 44 bytes; the 48-byte slot holds 12, and the array claims the spare one.
	a.set_capacity(11);
	EXPECT_EQ(a.capacity(), 12u); // a 48-byte slot
	// Zero gives the buffer up, and the array must still be able to grow again.
	a.set_capacity(0);
	EXPECT_EQ(a.begin(), nullptr);
	a.push_back(1);
	EXPECT_NE(a.begin(), nullptr);
}

struct Counted
{
	static int live;
	int value = 0;
	Counted() { ++live; }
	// Copies count too, so live matches the number of elements only if constructions and
	// destructions balance.
	Counted(const Counted &o) : value(o.value) { ++live; }
	~Counted() { --live; }
};
int Counted::live = 0;

TEST_F(Arrays, vectors_construct_and_destroy_their_elements)
{
	{
		Vector<Counted> v(memory_globals::default_allocator());
		v.resize(5);
		EXPECT_EQ(Counted::live, 5);
		EXPECT_EQ(v[4].value, 0);
		v.resize(2);
		EXPECT_EQ(Counted::live, 2);
		v.push_back(v[0]);
		EXPECT_EQ(Counted::live, 3);
	}
	EXPECT_EQ(Counted::live, 0);
}

TEST_F(Arrays, moving_out_of_a_temporary_allocator_into_another_is_refused)
{
	TempAllocator<256> ta;
	// same shares ta with temp, so the first move is accepted; other is on the default allocator,
	// so the second is reported.
	Vector<int> temp(ta), same(ta), other(memory_globals::default_allocator());
	temp.push_back(1);
	same = static_cast<Vector<int> &&>(temp);
	EXPECT_EQ(same.size(), 1u);
	const std::string text = gorvane_test::report_text([&] { other = static_cast<Vector<int> &&>(same); });
	EXPECT_NE(text.find("Move semantics isn't allowed in objects using temp allocators"), std::string::npos)
		<< text;
}

TEST_F(Arrays, back_of_an_empty_vector_is_a_failed_assertion)
{
	Vector<int> v(memory_globals::default_allocator());
	const std::string text = gorvane_test::report_text([&] { v.back(); });
	EXPECT_NE(text.find("`_size > 0`"), std::string::npos) << text;
	EXPECT_NE(text.find("gorvane::Vector<T>::back"), std::string::npos) << text;
}

struct Tracked
{
	static int destroyed;
	virtual ~Tracked() { ++destroyed; }
};
int Tracked::destroyed = 0;

TEST_F(Arrays, a_shared_pointer_copied_once_and_released_twice_destroys_on_the_second_release)
{
	Allocator &a = memory_globals::default_allocator();
	// Taken before the object and the pointers exist, so the last check shows that the two
	// releases return all the memory.
	const uint64_t before = a.total_allocated();
	SharedPtr<Tracked> first(a, make_object<Tracked>(a));
	SharedPtr<Tracked> second(first);
	EXPECT_EQ(first.count(), 2u);
	first.release();
	EXPECT_EQ(Tracked::destroyed, 0);
	second.release();
	EXPECT_EQ(Tracked::destroyed, 1);
	EXPECT_EQ(a.total_allocated(), before);
}

} // namespace
} // namespace gorvane
