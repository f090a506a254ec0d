/*
 * Tests the mspace allocator on fixed buffers that can grow through mmap callbacks, and on one
 * space built from those callbacks alone. BufferSpace ties together a buffer, a RecordingSystem
 * and the space. A test allocates through the space, then compares the callback journal, the
 * footprint, the walked chunks and the checker's verdict with numbers worked out by hand. Many of
 * those numbers follow from one rule: a chunk is the request plus 8 bytes, rounded up to a
 * multiple of 8, and at least 32.
 */
#include "foundation/memory/mspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

using namespace gorvane;

namespace {

// System memory for a space, with a journal of every callback.
struct RecordingSystem
{
	struct Call
	{
		bool map;
		size_t size;
	};
	std::vector<Call> calls;
	size_t extra = 0; // handed out beyond each request
	bool refuse = false; // mmap fails
	// Counts the bytes really mapped, extra included, so it returns to 0 only if the space gives
	// back each region whole.
	size_t mapped = 0;

	static MspaceRegion do_map(size_t size, void *user)
	{
		RecordingSystem &s = *(RecordingSystem *)user;
		// Journalled before the refusal, so failed requests appear in map_sizes() too.
		s.calls.push_back({true, size});
		if (s.refuse)
			return {mspace_mmap_failure(), 0};
		size_t total = size + s.extra;
		void *p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			return {mspace_mmap_failure(), 0};
		s.mapped += total;
		return {p, total};
	}
	// The engine may give back a region's tail, which plain munmap allows.
	static int do_unmap(void *base, size_t size, void *user)
	{
		RecordingSystem &s = *(RecordingSystem *)user;
		s.calls.push_back({false, size});
		munmap(base, size);
		s.mapped -= size;
		return 0;
	}
	std::vector<size_t> map_sizes() const
	{
		std::vector<size_t> r;
		for (const Call &c : calls)
			if (c.map)
				r.push_back(c.size);
		return r;
	}
};

// Empty means the checker found nothing; its null return is replaced because std::string must not
// be built from null.
std::string checked(mspace m)
{
	const char *e = mspace_check(m);
	return e ? e : "";
}

struct WalkedChunk
{
	void *p;
	size_t size;
	int used;
};

std::vector<WalkedChunk> walk(mspace m)
{
	std::vector<WalkedChunk> out;
	mspace_walk(
		m,
		[](void *p, size_t size, int used, void *user) {
			((std::vector<WalkedChunk> *)user)->push_back({p, size, used});
		},
		&out);
	return out;
}

// A space over a fixed buffer that can also grow through the recording callbacks.
struct BufferSpace
{
	std::vector<uint64_t> buffer;
	RecordingSystem system;
	mspace m;
	explicit BufferSpace(size_t bytes) : buffer(bytes / 8)
	{
		m = create_mspace_with_base(
			buffer.data(), bytes, 0, RecordingSystem::do_map, RecordingSystem::do_unmap, &system);
	}
	// A test may destroy the space early and set m to null. Otherwise it goes here, while buffer
	// and system still exist.
	~BufferSpace()
	{
		if (m)
			destroy_mspace(m);
	}
};

} // namespace

TEST(Mspace, creation_needs_more_than_1008_bytes)
{
	struct Case
	{
		size_t capacity;
		bool created;
	} cases[] = {{1000, false}, {1008, false}, {1009, true}, {4096, true}};
	for (const Case &c : cases) {
		BufferSpace s(4096);
		mspace m = create_mspace_with_base(
			s.buffer.data(), c.capacity, 0, RecordingSystem::do_map, RecordingSystem::do_unmap, &s.system);
		EXPECT_EQ(m != nullptr, c.created) << c.capacity;
		EXPECT_TRUE(s.system.calls.empty());
	}
}

TEST(Mspace, padded_sizes_and_bins)
{
	BufferSpace s(1 << 16);
	// Each chunk is the request + 8 rounded up to 8, with a floor of 32: 24 + 8 = 32 still fits
	// the smallest, 25 + 8 = 33 becomes 40, and 241 + 8 = 249 becomes 256.
	struct Case
	{
		size_t request;
		size_t chunk;
	} cases[] = {{0, 32}, {1, 32}, {22, 32}, {23, 32}, {24, 32}, {25, 40}, {100, 112}, {240, 248}, {241, 256},
		{1000, 1008}};
	for (const Case &c : cases) {
		void *p = mspace_malloc(s.m, c.request);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(uintptr_t(p) % 8, 0u);
		EXPECT_EQ(mspace_usable_size(s.m, p), c.chunk - 8) << c.request;
		mspace_free(s.m, p);
		EXPECT_EQ(mspace_usable_size(s.m, p), 0u);
	}
	EXPECT_EQ(checked(s.m), "");
}

TEST(Mspace, freed_chunks_are_reused_from_small_and_tree_bins)
{
	BufferSpace s(1 << 16);
	// 240 pads to a 248-byte chunk and 241 to 256, the two sides of the line between small and
	// tree bins.
	for (size_t request : {240u, 241u, 2000u}) {
		void *a = mspace_malloc(s.m, request);
		// Without this block the freed one would border the top and merge into it instead of going
		// to a bin.
		void *guard = mspace_malloc(s.m, 16);
		mspace_free(s.m, a);
		EXPECT_EQ(checked(s.m), "");
		EXPECT_EQ(mspace_malloc(s.m, request), a) << request;
		mspace_free(s.m, a);
		mspace_free(s.m, guard);
	}
	EXPECT_EQ(checked(s.m), "");
}

TEST(Mspace, memalign_rounds_alignment)
{
	BufferSpace s(1 << 20);
	// Up to 8 the normal alignment is enough. Anything above is raised to at least 32 and then to
	// a power of two: 9 gives 32, 48 gives 64, 100 gives 128.
	struct Case
	{
		size_t alignment;
		size_t guaranteed;
	} cases[] = {{0, 8}, {8, 8}, {9, 32}, {16, 32}, {31, 32}, {48, 64}, {64, 64}, {100, 128}, {4096, 4096}};
	for (const Case &c : cases) {
		for (int i = 0; i < 8; ++i) {
			void *p = mspace_memalign(s.m, c.alignment, 40 + i * 24);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(uintptr_t(p) % c.guaranteed, 0u) << c.alignment;
			EXPECT_GE(mspace_usable_size(s.m, p), size_t(40 + i * 24));
		}
		EXPECT_EQ(checked(s.m), "");
	}
}

TEST(Mspace, walk_of_a_fresh_space_reports_only_the_top)
{
	BufferSpace s(1 << 16);
	std::vector<WalkedChunk> fresh = walk(s.m);
	ASSERT_EQ(fresh.size(), 1u);
	EXPECT_EQ(fresh[0].used, 0);
	EXPECT_EQ(mspace_footprint(s.m), size_t(1 << 16));

	void *p = mspace_malloc(s.m, 100);
	std::vector<WalkedChunk> one = walk(s.m);
	ASSERT_EQ(one.size(), 2u);
	EXPECT_EQ(one[0].p, p);
	EXPECT_EQ(one[0].size, 112u);
	// The raw in-use bit of the head, which is 2, not a boolean 1.
	EXPECT_EQ(one[0].used, 2);
	EXPECT_EQ(one[1].used, 0);
	EXPECT_EQ(one[1].size, fresh[0].size - 112);
}

TEST(Mspace, growth_asks_for_whole_granules)
{
	BufferSpace s(1 << 16);
	// 100 KiB does not fit the 64 KiB buffer: one 2 MiB segment.
	void *a = mspace_malloc(s.m, 100 * 1024);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(s.system.map_sizes(), std::vector<size_t>{0x200000});
	EXPECT_EQ(mspace_footprint(s.m), size_t(0x200000 + (1 << 16)));

	// 256 KiB or more that the top cannot serve: a direct mapping in 64 KiB steps.
	void *big = mspace_malloc(s.m, 0x200000);
	ASSERT_NE(big, nullptr);
	// Worked through: the padded chunk is 0x200008, plus 55 is 0x20003f, plus one 64 KiB step and
	// masked down is 0x210000.
	size_t direct = ((0x200000 + 15) / 8 * 8 + 55 + 0x10000) & ~size_t(0xffff);
	EXPECT_EQ(s.system.map_sizes().back(), direct);
	EXPECT_EQ(mspace_usable_size(s.m, big), direct - 16 - 32);
	mspace_free(s.m, big);
	EXPECT_FALSE(s.system.calls.back().map);
	EXPECT_EQ(s.system.calls.back().size, direct);
	EXPECT_EQ(mspace_footprint(s.m), size_t(0x200000 + (1 << 16)));

	// A request of 256 KiB that fits the top is served from it.
	size_t calls = s.system.calls.size();
	void *fits = mspace_malloc(s.m, 0x40000);
	EXPECT_EQ(s.system.calls.size(), calls);
	mspace_free(s.m, fits);
	mspace_free(s.m, a);
	EXPECT_EQ(checked(s.m), "");
}

// The capacity plus 72 + 936 bytes of overhead is exactly 0x200000. A full granule is added before
// masking down, so an exact multiple yields 0x400000 rather than 0x200000.
TEST(Mspace, create_rounds_capacity_with_one_granule_more_at_a_multiple)
{
	RecordingSystem sys;
	mspace m =
		create_mspace(0x200000 - 72 - 936, 0, RecordingSystem::do_map, RecordingSystem::do_unmap, &sys);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(sys.map_sizes(), std::vector<size_t>{0x400000});
	EXPECT_EQ(mspace_footprint(m), size_t(0x400000));
	EXPECT_EQ(destroy_mspace(m), size_t(0x400000));
	EXPECT_EQ(sys.mapped, 0u);
}

TEST(Mspace, a_larger_region_than_asked_is_used_and_given_back_whole)
{
	BufferSpace s(1 << 16);
	s.system.extra = 0x10000;
	void *a = mspace_malloc(s.m, 100 * 1024);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(mspace_footprint(s.m), size_t(0x210000 + (1 << 16)));
	void *big = mspace_malloc(s.m, 0x300000);
	size_t region = s.system.calls.back().size + 0x10000;
	EXPECT_EQ(mspace_usable_size(s.m, big), region - 48);
	mspace_free(s.m, big);
	EXPECT_EQ(s.system.calls.back().size, region);
	mspace_free(s.m, a);
	destroy_mspace(s.m);
	s.m = nullptr;
	EXPECT_EQ(s.system.mapped, 0u);
}

TEST(Mspace, failed_growth_returns_null)
{
	BufferSpace s(4096);
	s.system.refuse = true;
	EXPECT_EQ(mspace_malloc(s.m, 8192), nullptr);
	EXPECT_EQ(mspace_memalign(s.m, 64, 8192), nullptr);
	// This is 128 below the end of size_t's range: rounding it up to a granule would wrap to a
	// small size, so it must be refused.
	EXPECT_EQ(mspace_malloc(s.m, size_t(0) - 128), nullptr);
	EXPECT_EQ(checked(s.m), "");
}

TEST(Mspace, emptied_segments_go_back)
{
	BufferSpace s(1 << 16);
	std::vector<void *> blocks;
	// A 2 MiB segment holds 20 chunks of 102408 bytes, so 200 blocks need about ten segments; the
	// buffer is too small for even one.
	for (int i = 0; i < 200; ++i)
		blocks.push_back(mspace_malloc(s.m, 100 * 1024));
	EXPECT_GE(s.system.mapped, size_t(9 * 0x200000));
	EXPECT_EQ(checked(s.m), "");
	for (void *p : blocks)
		mspace_free(s.m, p);
	EXPECT_EQ(checked(s.m), "");
	mspace_trim(s.m, 0);
	EXPECT_EQ(checked(s.m), "");
	// What stays is at most the newest segment.
	EXPECT_LE(s.system.mapped, size_t(0x200000));
	EXPECT_EQ(mspace_footprint(s.m), s.system.mapped + (1 << 16));
}

TEST(Mspace, realloc_calloc_and_independent_blocks)
{
	BufferSpace s(1 << 20);
	char *p = (char *)mspace_malloc(s.m, 100);
	memset(p, 'x', 100);
	p = (char *)mspace_realloc(s.m, p, 5000);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 100; ++i)
		ASSERT_EQ(p[i], 'x');
	p = (char *)mspace_realloc(s.m, p, 50);
	EXPECT_EQ(p[49], 'x');
	mspace_free(s.m, p);

	unsigned char *z = (unsigned char *)mspace_calloc(s.m, 10, 30);
	for (int i = 0; i < 300; ++i)
		ASSERT_EQ(z[i], 0);
	mspace_free(s.m, z);

	size_t sizes[3] = {10, 100, 1000};
	// With null as the last argument the pointer array is allocated too and must be freed; the
	// caller's own array below needs no free.
	void **parts = mspace_independent_comalloc(s.m, 3, sizes, nullptr);
	ASSERT_NE(parts, nullptr);
	for (int i = 0; i < 3; ++i)
		EXPECT_GE(mspace_usable_size(s.m, parts[i]), sizes[i]);
	for (int i = 0; i < 3; ++i)
		mspace_free(s.m, parts[i]);
	mspace_free(s.m, parts);

	void *given[4];
	void **same = mspace_independent_calloc(s.m, 4, 64, given);
	EXPECT_EQ(same, given);
	for (void *q : given)
		mspace_free(s.m, q);
	EXPECT_EQ(checked(s.m), "");
}

TEST(Mspace, stats_print_three_lines)
{
	BufferSpace s(1 << 16);
	mspace_malloc(s.m, 1000);
	testing::internal::CaptureStderr();
	mspace_malloc_stats(s.m);
	std::string text = testing::internal::GetCapturedStderr();
	// The 1000-byte request takes a 1008-byte chunk; the remaining 936 bytes of the 1944 are the
	// space's own.
	EXPECT_EQ(text,
		"max system bytes =      65536\n"
		"system bytes     =      65536\n"
		"in use bytes     =       1944\n");
}

TEST(Mspace, checker_finds_broken_chunks)
{
	BufferSpace s(1 << 16);
	void *a = mspace_malloc(s.m, 100);
	// As 64-bit words, b[-1] is b's head and b[-2] the foot of the chunk before it, which repeats
	// that chunk's size while it is free. In a head, 1 marks the previous chunk as in use and 2
	// this one.
	uint64_t *b = (uint64_t *)mspace_malloc(s.m, 100);
	mspace_malloc(s.m, 100);
	mspace_free(s.m, a);
	EXPECT_EQ(checked(s.m), "");
	b[-2] += 8; // the freed neighbour's foot
	EXPECT_EQ(checked(s.m), "free chunk foot wrong");
	b[-2] -= 8;
	b[-1] |= 1; // b claims its freed neighbour is in use
	EXPECT_EQ(checked(s.m), "previous-in-use bit wrong");
	((uint64_t *)a)[-1] |= 2; // ... and so does the neighbour, still sitting in its bin
	EXPECT_EQ(checked(s.m), "small bin holds a wrong chunk");
	((uint64_t *)a)[-1] &= ~uint64_t(2);
	b[-1] &= ~uint64_t(1);
	EXPECT_EQ(checked(s.m), "");
}

TEST(MspaceDeathTest, freeing_a_foreign_pointer_aborts)
{
	BufferSpace s(1 << 16);
	// The head word 0x23 poses as a 32-byte chunk in use after another one in use (32 + 2 + 1),
	// right before the freed pointer.
	static uint64_t outside[8] = {0, 0x23, 0, 0};
	EXPECT_DEATH(mspace_free(s.m, &outside[2]), "");
}

TEST(Mspace, mallopt_changes_only_known_parameters)
{
	// The call names no space, so accepted values could reach other tests; the 2 MiB granule and
	// 256 KiB threshold are the ones they count on.
	EXPECT_EQ(mspace_mallopt(M_GRANULARITY, 3), 0);
	EXPECT_EQ(mspace_mallopt(M_GRANULARITY, 1024), 0);
	EXPECT_EQ(mspace_mallopt(M_GRANULARITY, 0x200000), 1);
	EXPECT_EQ(mspace_mallopt(-4, 1), 0);
	EXPECT_EQ(mspace_mallopt(M_MMAP_THRESHOLD, 0x40000), 1);
	EXPECT_EQ(mspace_mallopt(M_TRIM_THRESHOLD, 0x200000), 1);
}

// Random mallocs, memaligns, reallocs and frees against a shadow map of contents; the checker and
// the walk run every 1000 steps.
TEST(Mspace, randomized_operations_keep_the_invariants)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	const int steps = 200000;
#else
	const int steps = 1000000;
#endif
	BufferSpace s(1 << 18);
	std::mt19937_64 rng(12345);
	std::map<char *, std::pair<size_t, unsigned char>> live;
	// Head and tail of every block carry its tag; that catches overlaps and stray writes.
	auto fill = [](char *p, size_t n, unsigned char v) {
		memset(p, v, std::min<size_t>(n, 32));
		if (n > 32)
			memset(p + n - 32, v, 32);
	};
	auto verify = [](char *p, size_t n, unsigned char v) {
		// Checks the tagged bytes only: for n = 100 it reads 0 to 31, then jumps to 68. Up to 64
		// bytes, head and tail cover everything, so no jump is made.
		for (size_t i = 0; i < n; i = i == 31 && n > 64 ? n - 32 : i + 1)
			if ((unsigned char)p[i] != v)
				return false;
		return true;
	};
	auto random_size = [&]() -> size_t {
		switch (rng() % 8) {
		case 0: return rng() % 24;
		case 1:
		case 2:
		case 3: return rng() % 256;
		case 4:
		case 5: return 256 + rng() % 4096;
		case 6: return 4096 + rng() % 65536;
		default: return rng() % 100 == 0 ? 0x40000 + rng() % 0x80000 : rng() % 1024;
		}
	};
	for (int step = 1; step <= steps; ++step) {
		unsigned op = rng() % 10;
		// Below 3000 live blocks, half the steps allocate and four in ten free, so the count
		// grows; from 3000 on it is four against five, so it falls back.
		if (op < (live.size() < 3000 ? 5u : 4u) || live.empty()) {
			size_t n = random_size();
			char *p = op == 0 ? (char *)mspace_memalign(s.m, size_t(1) << (rng() % 12), n)
							  : (char *)mspace_malloc(s.m, n);
			ASSERT_NE(p, nullptr);
			ASSERT_GE(mspace_usable_size(s.m, p), n);
			ASSERT_EQ(live.count(p), 0u);
			unsigned char v = (unsigned char)rng();
			fill(p, n, v);
			live[p] = {n, v};
		} else {
			auto it = live.begin();
			// Map iterators advance one by one, so the pick is kept to the 64 lowest addresses.
			std::advance(it, rng() % std::min<size_t>(live.size(), 64));
			char *p = it->first;
			auto [n, v] = it->second;
			ASSERT_TRUE(verify(p, n, v));
			// n and v are copies, so they outlive the erased entry. It goes first because realloc
			// may return p again or another address.
			live.erase(it);
			if (op == 9) {
				size_t m = random_size();
				char *q = (char *)mspace_realloc(s.m, p, m);
				ASSERT_NE(q, nullptr);
				// Only the first 32 bytes are sure to carry the tag after a resize; the old tail
				// mark may be cut off or now lie in the middle.
				ASSERT_TRUE(verify(q, std::min({n, m, size_t(32)}), v));
				fill(q, m, v);
				live[q] = {m, v};
			} else {
				mspace_free(s.m, p);
			}
		}
		if (step % 1000 == 0) {
			ASSERT_EQ(checked(s.m), "") << "step " << step;
			// Every walked chunk in use is a live block; live blocks not walked are direct mappings.
			std::map<void *, size_t> walked;
			for (const WalkedChunk &c : walk(s.m))
				if (c.used)
					walked[c.p] = c.size;
			size_t found = 0;
			for (auto &[p, e] : live) {
				size_t usable = mspace_usable_size(s.m, p);
				auto w = walked.find(p);
				if (w != walked.end()) {
					ASSERT_EQ(w->second, usable + 8);
					++found;
				} else {
					ASSERT_GE(usable, size_t(0x40000)) << "step " << step;
				}
			}
			// A walked chunk in use without a live block would be a leak inside the space.
			ASSERT_EQ(found, walked.size()) << "step " << step;
		}
	}
	for (auto &[p, e] : live)
		mspace_free(s.m, p);
	EXPECT_EQ(checked(s.m), "");
}
