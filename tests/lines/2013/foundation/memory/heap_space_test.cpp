#include "foundation/memory/heap_space.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace gorvane;

namespace {

// A space over a 1 MiB buffer whose growth comes from malloc, counted.
struct SpaceFixture
{
	std::vector<char> buffer = std::vector<char>(0x100000);
	int regions = 0;
	heap_space::Space *space =
		heap_space::create_with_base(buffer.data(), buffer.size(), grow, release, this);

	static void *grow(size_t size, void *user)
	{
		++static_cast<SpaceFixture *>(user)->regions;
		void *p = std::malloc(size);
		return p ? p : heap_space::grow_failure();
	}
	static int release(void *base, size_t, void *user)
	{
		--static_cast<SpaceFixture *>(user)->regions;
		std::free(base);
		return 0;
	}
	~SpaceFixture() { heap_space::destroy(space); }
};

void fill(void *p, size_t n, unsigned char seed)
{
	for (size_t i = 0; i < n; ++i)
		static_cast<unsigned char *>(p)[i] = static_cast<unsigned char>(seed + i);
}

bool kept(const void *p, size_t n, unsigned char seed)
{
	for (size_t i = 0; i < n; ++i) {
		if (static_cast<const unsigned char *>(p)[i] != static_cast<unsigned char>(seed + i))
			return false;
	}
	return true;
}

bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % (2 * sizeof(size_t)) == 0; }

} // namespace

TEST(HeapSpace2013, reallocate_grows_and_shrinks_in_place_or_moves_keeping_the_bytes)
{
	struct Case
	{
		const char *name;
		size_t from, to;
		bool next_is_free; // the neighbour after the block is freed first
		bool same_address;
	};
	const Case cases[] = {
		{"grows_into_a_free_neighbour", 100, 300, true, true},
		{"moves_when_the_neighbour_is_used", 100, 300, false, false},
		{"shrinks_in_place", 1000, 100, false, true},
		{"same_size_stays", 500, 500, false, true},
		{"grows_past_the_neighbour_and_moves", 100, 5000, true, false},
	};
	for (const Case &k : cases) {
		SpaceFixture f;
		void *p = heap_space::allocate(f.space, 16, k.from);
		void *neighbour = heap_space::allocate(f.space, 16, 400);
		void *guard = heap_space::allocate(f.space, 16, 16);
		if (k.next_is_free)
			heap_space::free(f.space, neighbour);
		fill(p, k.from, 7);
		void *q = heap_space::reallocate(f.space, p, k.to);
		ASSERT_NE(q, nullptr) << k.name;
		EXPECT_EQ(q == p, k.same_address) << k.name;
		EXPECT_TRUE(aligned(q)) << k.name;
		EXPECT_GE(heap_space::usable_size(q), k.to) << k.name;
		EXPECT_TRUE(kept(q, std::min(k.from, k.to), 7)) << k.name;
		EXPECT_TRUE(heap_space::check(f.space)) << k.name;
		heap_space::free(f.space, q);
		heap_space::free(f.space, guard);
		if (!k.next_is_free)
			heap_space::free(f.space, neighbour);
		EXPECT_TRUE(heap_space::check(f.space)) << k.name;
	}
}

TEST(HeapSpace2013, reallocate_null_zero_and_failure)
{
	SpaceFixture f;
	void *p = heap_space::reallocate(f.space, nullptr, 40);
	ASSERT_NE(p, nullptr);
	EXPECT_GE(heap_space::usable_size(p), 40u);
	fill(p, 40, 3);
	void *z = heap_space::reallocate(f.space, p, 0);
	ASSERT_NE(z, nullptr) << "zero bytes gets the smallest block";
	EXPECT_EQ(z, p);
	EXPECT_TRUE(kept(z, heap_space::usable_size(z), 3));
	EXPECT_EQ(heap_space::reallocate(f.space, z, size_t(-1) / 2), nullptr);
	EXPECT_TRUE(kept(z, heap_space::usable_size(z), 3)) << "a failed reallocation leaves the block";
	EXPECT_TRUE(heap_space::check(f.space));
	heap_space::free(f.space, z);
}

TEST(HeapSpace2013, reallocate_moves_direct_blocks_in_and_out)
{
	SpaceFixture f;
	void *filler = heap_space::allocate(f.space, 16, 0xFD000);
	void *p = heap_space::allocate(f.space, 16, 0x40000 * 3);
	fill(p, 1000, 9);
	EXPECT_EQ(heap_space::reallocate(f.space, p, 0x40000 * 2), p) << "still deserves its region";
	void *small = heap_space::reallocate(f.space, p, 1000);
	EXPECT_NE(small, p);
	EXPECT_TRUE(kept(small, 1000, 9));
	EXPECT_EQ(f.regions, 0) << "the direct region went back";
	EXPECT_TRUE(heap_space::check(f.space));
	heap_space::free(f.space, small);
	heap_space::free(f.space, filler);
}

TEST(HeapSpace2013, allocate_zeroed_clears_and_refuses_overflow)
{
	struct Case
	{
		size_t count, size;
		bool served;
	};
	const Case cases[] = {
		{10, 100, true},
		{0, 100, true},
		{1, 0, true},
		{size_t(-1) / 2 + 1, 2, false},
		{size_t(1) << (sizeof(size_t) * 4), size_t(1) << (sizeof(size_t) * 4), false},
		{size_t(-1), size_t(-1), false},
	};
	for (const Case &k : cases) {
		SpaceFixture f;
		// Dirty memory first, so the zeroes are the call's own.
		void *dirty = heap_space::allocate(f.space, 16, 4000);
		std::memset(dirty, 0xAB, 4000);
		heap_space::free(f.space, dirty);
		void *p = heap_space::allocate_zeroed(f.space, k.count, k.size);
		EXPECT_EQ(p != nullptr, k.served) << k.count << " x " << k.size;
		if (!p)
			continue;
		EXPECT_TRUE(aligned(p));
		const size_t n = heap_space::usable_size(p);
		EXPECT_GE(n, k.count * k.size);
		for (size_t i = 0; i < n; ++i)
			ASSERT_EQ(static_cast<unsigned char *>(p)[i], 0) << i;
		heap_space::free(f.space, p);
		EXPECT_TRUE(heap_space::check(f.space));
	}
}

TEST(HeapSpace2013, independent_blocks_are_freed_one_by_one)
{
	const size_t sizes[] = {1, 24, 100, 0, 3000};
	const size_t count = sizeof sizes / sizeof sizes[0];
	for (bool own_array : {false, true}) {
		SpaceFixture f;
		void *dirty = heap_space::allocate(f.space, 16, 8000);
		std::memset(dirty, 0xCD, 8000);
		heap_space::free(f.space, dirty);
		void *array[count];
		void **zeroed = heap_space::independent_zeroed(f.space, count, 200, own_array ? array : nullptr);
		ASSERT_NE(zeroed, nullptr);
		EXPECT_EQ(zeroed == array, own_array);
		void *sized_array[count];
		void **sized =
			heap_space::independent_sized(f.space, count, sizes, own_array ? sized_array : nullptr);
		ASSERT_NE(sized, nullptr);
		for (size_t i = 0; i < count; ++i) {
			EXPECT_TRUE(aligned(zeroed[i]) && aligned(sized[i]));
			ASSERT_GE(heap_space::usable_size(zeroed[i]), 200u);
			for (size_t b = 0; b < 200; ++b)
				ASSERT_EQ(static_cast<unsigned char *>(zeroed[i])[b], 0);
			ASSERT_GE(heap_space::usable_size(sized[i]), sizes[i]);
			fill(sized[i], sizes[i], static_cast<unsigned char>(i));
			fill(zeroed[i], 200, static_cast<unsigned char>(i + 50));
		}
		for (size_t i = 0; i < count; ++i) {
			EXPECT_TRUE(kept(sized[i], sizes[i], static_cast<unsigned char>(i))) << i;
			EXPECT_TRUE(kept(zeroed[i], 200, static_cast<unsigned char>(i + 50))) << i;
		}
		// Every other one first: the survivors must stay whole and the heap consistent.
		for (size_t start : {size_t(1), size_t(0)}) {
			for (size_t i = start; i < count; i += 2) {
				heap_space::free(f.space, zeroed[i]);
				heap_space::free(f.space, sized[i]);
				ASSERT_TRUE(heap_space::check(f.space));
			}
		}
		if (!own_array) {
			heap_space::free(f.space, zeroed);
			heap_space::free(f.space, sized);
		}
		EXPECT_TRUE(heap_space::check(f.space));
	}
}

TEST(HeapSpace2013, independent_blocks_of_count_zero_or_too_large_a_size)
{
	SpaceFixture f;
	void *array[1];
	EXPECT_EQ(heap_space::independent_zeroed(f.space, 0, 10, array), array);
	void **empty = heap_space::independent_zeroed(f.space, 0, 10, nullptr);
	ASSERT_NE(empty, nullptr);
	heap_space::free(f.space, empty);
	EXPECT_EQ(heap_space::independent_zeroed(f.space, 2, size_t(-1) / 2, nullptr), nullptr);
	const size_t sizes[] = {10, size_t(-1) / 4};
	EXPECT_EQ(heap_space::independent_sized(f.space, 2, sizes, array), nullptr);
	EXPECT_TRUE(heap_space::check(f.space));
}

TEST(HeapSpace2013, parameters_change_growth_direct_blocks_and_trimming)
{
	struct Case
	{
		int code;
		size_t value;
		int taken;
	};
	const Case cases[] = {
		{heap_space::PARAMETER_TRIM_THRESHOLD, 0, 1},
		{heap_space::PARAMETER_GRANULARITY, 0x400000, 1},
		{heap_space::PARAMETER_GRANULARITY, 0x300000, 0},
		{heap_space::PARAMETER_GRANULARITY, 0x1000, 0},
		{heap_space::PARAMETER_DIRECT_THRESHOLD, 0x100000, 1},
		{-4, 1, 0},
		{1, 1, 0},
	};
	for (const Case &k : cases) {
		SpaceFixture f;
		EXPECT_EQ(heap_space::set_parameter(f.space, k.code, k.value), k.taken) << k.code << " " << k.value;
	}

	SpaceFixture f;
	void *filler = heap_space::allocate(f.space, 16, 0xFD000);
	ASSERT_EQ(heap_space::set_parameter(f.space, heap_space::PARAMETER_GRANULARITY, 0x400000), 1);
	const size_t before = heap_space::footprint(f.space);
	void *grown = heap_space::allocate(f.space, 16, 0x4000);
	EXPECT_EQ(heap_space::footprint(f.space) - before, 0x400000u);
	heap_space::free(f.space, grown);
	EXPECT_EQ(f.regions, 0) << "a wholly free segment above the trim threshold goes back";

	ASSERT_EQ(heap_space::set_parameter(f.space, heap_space::PARAMETER_TRIM_THRESHOLD, size_t(-1)), 1);
	grown = heap_space::allocate(f.space, 16, 0x4000);
	heap_space::free(f.space, grown);
	EXPECT_EQ(f.regions, 1) << "below the threshold the segment stays";
	EXPECT_EQ(heap_space::trim(f.space), 1u);

	ASSERT_EQ(heap_space::set_parameter(f.space, heap_space::PARAMETER_DIRECT_THRESHOLD, 0x800000), 1);
	void *big = heap_space::allocate(f.space, 16, 0x50000);
	EXPECT_EQ(heap_space::footprint(f.space) - before, 0x400000u) << "no direct region under the threshold";
	heap_space::free(f.space, big);
	heap_space::trim(f.space);
	heap_space::free(f.space, filler);
	EXPECT_TRUE(heap_space::check(f.space));
}
