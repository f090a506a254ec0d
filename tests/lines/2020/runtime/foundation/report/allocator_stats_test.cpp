/*
 * Tests the allocator report at three levels: the tree printer on hand-built child lists, the size
 * and column helpers alone, and the whole report. Exact tree output needs fixed sizes, so fake
 * allocators supply them and pad builds the expected text. The last test shuts the memory globals
 * down and starts them again, so memory taken from them must be given back first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_stats.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/system_allocator.h"
#include "support/memory_globals_fixture.h"

namespace stats = gorvane::allocator_stats_internal;

namespace gorvane_test {
namespace {

typedef MemoryGlobals AllocatorStatsTest;

// An allocator that only reports sizes.
class FakeAllocator : public gorvane::Allocator
{
public:
	FakeAllocator(const char *name, uint64_t total, uint64_t used)
		: Allocator(nullptr, gorvane::ThreadSafety::SAFE), _fake_name(name), _total(total), _used(used)
	{
		// Stores the pointer itself, so fakes built from the same array share one name address,
		// which the merge test depends on.
		_name = name;
	}
	uint64_t allocated_size(void *) override { return 0; }
	uint64_t total_allocated() override { return _total; }
	uint64_t used_size() override { return _used; }
	gorvane::AllocationResult alloc(uint64_t, uint32_t) override { return {nullptr, 0}; }
	uint64_t dealloc(void *) override { return 0; }

	const char *_fake_name;
	uint64_t _total, _used;
};

std::string pad(std::string s, size_t column)
{
	// Columns count from the last newline, and text already at or past the column is left
	// unchanged.
	size_t line = s.rfind('\n');
	size_t current = line == std::string::npos ? s.size() : s.size() - line - 1;
	while (current++ < column)
		s += ' ';
	return s;
}

TEST_F(AllocatorStatsTest, TreeMergesByNamePointerAndHidesSmallItems)
{
	// Equal text in two arrays still means two addresses, which tells merging by pointer from
	// merging by text.
	static const char slot_name[] = "slot";
	static const char other_text[] = "slot";
	FakeAllocator page("page", 10 << 20, 10 << 20);
	FakeAllocator s1(slot_name, 2048, 1024), s2(slot_name, 2048, 1024), s3(slot_name, 2048, 1024);
	FakeAllocator same_text(other_text, 4096, 4096);
	FakeAllocator tiny("tiny", 1023, 0);
	FakeAllocator tiny_child("under_tiny", 1 << 20, 0);
	FakeAllocator shared("shared", 8192, 0);
	gorvane::Allocator &a = gorvane::memory_globals::default_allocator();
	{
		stats::ChildLists children(a);
		stats::VisitCounts visits(a);
		children[nullptr].push_back(&page);
		for (gorvane::Allocator *x :
			std::vector<gorvane::Allocator *>{&s1, &s2, &same_text, &s3, &tiny, &shared})
			children[&page].push_back(x);
		children[&tiny].push_back(&tiny_child);
		// "shared" draws from "page" and from "other": sized under the first met, named under the second.
		children[&same_text].push_back(&shared);
		gorvane::Array<char> out(a);
		out.push_back('\n');
		uint64_t spare = 0;
		stats::print_allocators(out, nullptr, 0, children, visits, spare);
		std::string expected = "\n";
		// Siblings come out largest first, not in the order added. page uses its whole total, so
		// its used and percentage columns are left out; tiny, at 1023 bytes, is dropped along with
		// the larger child below it.
		expected = pad(expected + "page", 60) + "    10 240 K \n";
		expected = pad(expected + "    shared", 60) + "         8 K          0 K        0.0 %\n";
		// Three times 2048 bytes is 6 K, of which three times 1024 is used: 3 K, or 50.0 %.
		expected = pad(expected + "    slot * 3", 60) + "         6 K          3 K       50.0 %\n";
		expected = pad(expected + "    slot", 60) + "         4 K \n";
		expected += "        (shared)\n";
		EXPECT_EQ(std::string(out.begin(), out.size()), expected);
		// Slot's 3 KiB spare; shared's 8 KiB counted once, then taken off again.
		EXPECT_EQ(spare, 3072u);
	}
}

TEST_F(AllocatorStatsTest, SizesAndColumns)
{
	// Sizes are right-aligned to ten characters with at most two separators: 12345678901 keeps
	// 12345 ungrouped and outgrows the width.
	const struct
	{
		uint64_t kib;
		const char *text;
	} cases[] = {
		{0, "         0"},
		{1000, "     1 000"},
		{1000000, " 1 000 000"},
		{1234567, " 1 234 567"},
		{999, "       999"},
		{12345678901ull, "12345 678 901"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(std::string(stats::format_size(c.kib)), c.text);
	gorvane::Array<char> out(gorvane::memory_globals::default_allocator());
	stats::append(out, "\nab");
	// "ab" ends at column 2, so three spaces are added; the later call for column 2 finds the line
	// at 6 and adds nothing.
	stats::pad_to_column(out, 5);
	stats::append(out, "x");
	stats::pad_to_column(out, 2);
	EXPECT_EQ(std::string(out.begin(), out.size()), "\nab   x");
}

TEST_F(AllocatorStatsTest, WholeReportSections)
{
	gorvane::Array<char> out(gorvane::memory_globals::default_allocator());
	gorvane::allocator_stats::print_stats(out, nullptr);
	const std::string text(out.begin(), out.size());
	EXPECT_EQ(text.rfind(pad("\nAllocator Name:", 61) + "Total size:", 0), 0u);
	for (const char *part : {"Used size:", "Percentage:\n\n", "generic_allocator", "\nTemp Pool: ",
			 "\nTotal Page Allocated: ", "\nSpare memory in all allocators: ", "\nProcess Memory:\n",
			 "\n        PrivateUsage: ", "\n        Peak Working Set Size: ", "\n        Working Set Size: ",
			 "\n        Peak Page file Usage: "})
		EXPECT_NE(text.find(part), std::string::npos) << part;
	// out outlives the shutdown below, so its memory must go back to the default allocator while
	// that still exists.
	out.set_capacity(0);
	// Without a registry nothing is appended.
	gorvane::memory_globals::shutdown();
	{
		gorvane::SystemAllocator system("stats_test");
		gorvane::Array<char> none(system);
		gorvane::allocator_stats::print_stats(none, nullptr);
		EXPECT_EQ(none.size(), 0u);
	}
	gorvane::memory_globals::init();
}

} // namespace
} // namespace gorvane_test
