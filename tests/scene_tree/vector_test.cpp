/*
 * Pins down how the SDK vector and string handle memory: growth steps, exact resizing, copying,
 * moving and the assertions that guard misuse. The call log of a CountingAllocator shows the kind,
 * size and alignment of each request, and its counters show leaked blocks and mismatched sizes.
 * Where those counters are checked, an inner scope ends the vector first. Death tests run the
 * failing statement in a child process, so the vector in the test keeps its state.
 */
#include "counting_allocator.h"

#include "scene_tree_sdk/scene_tree.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <string>

using namespace scene_tree_sdk;
using gorvane_test::CountingAllocator;
using test_support::library_assertion_pattern;

namespace {

std::string sdk_assertion(const std::string &message, const char *condition)
{
	return library_assertion_pattern(message, condition, "scene_tree_sdk/vector.h");
}

} // namespace

TEST(SdkVector, grows_to_twice_the_capacity_plus_ten)
{
	CountingAllocator a;
	vector<uint32_t> v(&a);
	std::vector<uint32_t> capacities;
	// Each growth gives 2 * capacity + 10: 0, 10, 30, 70, 150. The 71st element is the first that
	// 70 cannot hold, so it forces the last step.
	for (uint32_t i = 0; i < 71; ++i) {
		v.push_back(i);
		if (capacities.empty() || capacities.back() != v.capacity())
			capacities.push_back(v.capacity());
	}
	EXPECT_EQ(capacities, (std::vector<uint32_t>{10, 30, 70, 150}));
	for (uint32_t i = 0; i < 71; ++i)
		ASSERT_EQ(v[i], i);
	// Plain storage grows through reallocate with the element alignment.
	for (const auto &c : a.calls) {
		EXPECT_EQ(c.kind, 'r');
		EXPECT_EQ(c.alignment, 4u);
	}
	EXPECT_EQ(a.calls.front().ptr, nullptr);
	EXPECT_EQ(a.calls.front().old_size, 0u);
}

TEST(SdkVector, record_storage_is_replaced_through_allocate_and_deallocate)
{
	CountingAllocator a;
	{
		vector<string> v(&a);
		v.push_back("a");
		ASSERT_GE(a.calls.size(), 2u);
		// The first growth frees the null storage with size 0.
		EXPECT_EQ(a.calls[0].kind, 'a');
		EXPECT_EQ(a.calls[0].size, 10 * sizeof(string));
		EXPECT_EQ(a.calls[0].alignment, 8u);
		EXPECT_EQ(a.calls[1].kind, 'd');
		EXPECT_EQ(a.calls[1].ptr, nullptr);
		EXPECT_EQ(a.calls[1].size, 0u);
	}
	EXPECT_EQ(a.live_blocks(), 0u);
	EXPECT_EQ(a.size_mismatches, 0);
}

TEST(SdkVector, resize_sets_the_capacity_to_exactly_the_size)
{
	CountingAllocator a;
	vector<uint32_t> v(&a);
	for (uint32_t i = 0; i < 20; ++i)
		v.push_back(i);
	// Twenty elements outgrow 10 and land in 30, which leaves slack for the resize to drop.
	ASSERT_EQ(v.capacity(), 30u);
	v.resize(5);
	EXPECT_EQ(v.size(), 5u);
	EXPECT_EQ(v.capacity(), 5u);
	EXPECT_EQ(v[4], 4u);
	v.resize(0);
	EXPECT_EQ(v.size(), 0u);
	EXPECT_EQ(v.capacity(), 0u);
	// Shrinking to nothing goes through a 0-byte reallocate, which still yields a block.
	EXPECT_EQ(a.calls.back().kind, 'r');
	EXPECT_EQ(a.calls.back().size, 0u);
}

TEST(SdkVector, resize_of_records_constructs_and_destroys_and_keeps_the_survivors)
{
	CountingAllocator a;
	{
		vector<string> v(&a);
		v.resize(3);
		EXPECT_EQ(v.capacity(), 3u);
		for (string &s : v)
			EXPECT_EQ(s.allocator(), &a);
		v[0].assign("zero");
		v[2].assign("two");
		// Raises the capacity above 5, so that the next resize adds elements while it shrinks the
		// storage.
		v.reserve(10);
		v.resize(5);
		EXPECT_EQ(v.capacity(), 5u);
		EXPECT_STREQ(v[0].c_str(), "zero");
		EXPECT_STREQ(v[2].c_str(), "two");
		EXPECT_TRUE(v[4].empty());
		v.resize(1);
		EXPECT_EQ(v.capacity(), 1u);
		EXPECT_STREQ(v[0].c_str(), "zero");
	}
	EXPECT_EQ(a.live_blocks(), 0u);
	EXPECT_EQ(a.size_mismatches, 0);
}

TEST(SdkVector, push_back_of_an_own_element_into_full_storage_copies_it_first)
{
	CountingAllocator a;
	vector<string> v(&a);
	for (int i = 0; i < 10; ++i)
		v.push_back(i == 0 ? "first" : "x");
	// The storage must be full: only then does the push replace it while its argument still refers
	// into the old block.
	ASSERT_EQ(v.size(), v.capacity());
	v.push_back(v[0]);
	EXPECT_STREQ(v[10].c_str(), "first");
	vector<uint32_t> u(&a);
	for (uint32_t i = 0; i < 10; ++i)
		u.push_back(i + 100);
	u.push_back(u[3]);
	EXPECT_EQ(u[10], 103u);
}

TEST(SdkVector, moving_a_record_keeps_its_inner_storage_in_place)
{
	CountingAllocator a;
	vector<vector<uint32_t>> outer(&a);
	outer.emplace_back().push_back(42);
	const uint32_t *inner = outer[0].begin();
	// With 41 records the outer storage goes from 10 to 30 to 70, so it is replaced twice after
	// the pointer was taken.
	for (int i = 0; i < 40; ++i)
		outer.emplace_back();
	EXPECT_EQ(outer[0].begin(), inner);
	EXPECT_EQ(*inner, 42u);
}

TEST(SdkVector, copies_take_the_source_allocator_and_assignment_keeps_the_target_one)
{
	CountingAllocator a, b;
	string s(&a);
	s.assign("abc");
	string copy(s);
	EXPECT_EQ(copy.allocator(), &a);
	// The size counts the terminating zero: 3 characters and 1.
	EXPECT_EQ(copy.size(), 4u);
	EXPECT_STREQ(copy.c_str(), "abc");
	EXPECT_NE(copy.begin(), s.begin());
	string target(&b);
	target = s;
	EXPECT_EQ(target.allocator(), &b);
	EXPECT_TRUE(target == "abc");
	string moved(std::move(copy));
	EXPECT_EQ(moved.allocator(), &a);
	// A moved-from string is empty with null storage but keeps its allocator, so it can grow
	// again.
	EXPECT_TRUE(copy.empty());
	EXPECT_EQ(copy.begin(), nullptr);
	EXPECT_EQ(copy.allocator(), &a);
}

TEST(SdkVector, extend_adds_unset_elements_and_grows_to_the_larger_need)
{
	CountingAllocator a;
	vector<uint8_t> bytes(&a);
	uint8_t *first = bytes.extend(64);
	EXPECT_EQ(bytes.size(), 64u);
	EXPECT_EQ(bytes.capacity(), 64u);
	EXPECT_EQ(first, bytes.begin());
	// 64 was more than 2 * 0 + 10, so it was taken exactly; now 2 * 64 + 10 = 138 is more than the
	// 65 needed.
	bytes.extend(1);
	EXPECT_EQ(bytes.capacity(), 138u);
}

TEST(SdkString, assign_and_compare)
{
	CountingAllocator a;
	string s(&a);
	struct Case
	{
		const char *text;
		uint32_t size;
		// An empty or null text stores nothing, not even a terminating zero, yet c_str() still
		// yields an empty string.
		const char *c_str;
	} cases[] = {{"abc", 4, "abc"}, {"", 0, ""}, {nullptr, 0, ""}, {"a\"b", 4, "a\"b"}};
	for (const Case &c : cases) {
		// Earlier content makes sure that assign replaces rather than appends.
		s.assign("previous");
		s.assign(c.text);
		EXPECT_EQ(s.size(), c.size) << c.c_str;
		EXPECT_STREQ(s.c_str(), c.c_str);
		EXPECT_TRUE(s == c.c_str);
		EXPECT_FALSE(s == "other");
	}
}

TEST(SdkVectorDeath, growth_without_an_allocator_fails_but_empty_use_is_fine)
{
	vector<uint32_t> v;
	vector<uint32_t> copy(v);
	vector<uint32_t> moved(std::move(copy));
	EXPECT_DEATH(v.push_back(1),
		sdk_assertion("Vector has not been initialized with an allocator!", "_allocator != nullptr"));
}

TEST(SdkVectorDeath, index_out_of_bounds_names_index_and_size)
{
	CountingAllocator a;
	vector<uint32_t> v(&a);
	v.push_back(1);
	v.push_back(2);
	EXPECT_DEATH(v[2], sdk_assertion("Vector index out of bounds 2 >= 2", "i < _size"));
	const vector<uint32_t> &c = v;
	EXPECT_DEATH(c[7], sdk_assertion("Vector index out of bounds 7 >= 2", "i < _size"));
}

TEST(SdkVectorDeath, front_and_back_of_an_empty_vector_fail)
{
	CountingAllocator a;
	vector<uint32_t> v(&a);
	EXPECT_DEATH(v.front(), sdk_assertion("front() called on an empty vector!", "_size > 0"));
	EXPECT_DEATH(v.back(), sdk_assertion("back() called on an empty vector!", "_size > 0"));
}

TEST(SdkVectorDeath, allocator_exhaustion_fails_the_growth)
{
	CountingAllocator a;
	// Already the first request for memory fails.
	a.fail_after = 0;
	vector<uint32_t> plain(&a);
	EXPECT_DEATH(plain.push_back(1), sdk_assertion("reallocate failed! Out of memory?", "_data != nullptr"));
	vector<string> records(&a);
	EXPECT_DEATH(
		records.emplace_back(), sdk_assertion("allocate failed! Out of memory?", "new_data != nullptr"));
}

TEST(SdkVectorDeath, growth_beyond_the_size_type_fails)
{
	CountingAllocator a;
	vector<uint8_t> v(&a);
	// 2^32 is one more than a 32-bit capacity can hold.
	EXPECT_DEATH(v.reserve(uint64_t(1) << 32),
		sdk_assertion("SizeType is too small! Ran out of room!", "clamped_capacity == capacity"));
	// From a capacity of 2^31 - 5 on, twice the capacity plus 10 no longer fits in 32 bits. A fake
	// capacity stands in for 2 GiB of storage; reserve fails before it touches the storage.
	v._capacity = 0x7FFFFFFBu;
	// A full vector has to grow: 2 * 2147483643 + 10 = 2^32, one too many.
	v._size = v._capacity;
	EXPECT_DEATH(v.emplace_back(),
		sdk_assertion("SizeType is too small! Ran out of room!", "clamped_capacity == capacity"));
	// The destructor must not see the fake size and capacity, as no storage lies behind them.
	v._capacity = 0;
	v._size = 0;
}
