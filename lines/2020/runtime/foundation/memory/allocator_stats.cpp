/*
 * Builds a text report of memory use by turning the registry's flat list into a tree. print_stats
 * asks each allocator what it draws from and files it under those parents in a child map;
 * print_allocators then sorts, merges and prints one level and recurses. The visit counts and the
 * spare sum are passed by reference through the whole recursion, so an allocator reached by
 * several paths is expanded at most once. The text helpers append to one shared array, and
 * pad_to_column finds its place by reading that array back.
 */
#include "foundation/memory/allocator_stats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/temp_pool.h"

namespace gorvane {

namespace allocator_stats_internal {

// Copies the characters without their terminator, so consecutive calls join into one text.
void append(Array<char> &out, const char *text)
{
	const uint32_t n = uint32_t(std::strlen(text));
	const uint32_t at = out.size();
	out.resize(at + n);
	std::memcpy(out.begin() + at, text, n);
}

// Formats in two passes: the first measures, the second writes into the space added for it. A
// failed or empty format leaves `out` unchanged.
void printf(Array<char> &out, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const int n = std::vsnprintf(nullptr, 0, format, args);
	va_end(args);
	if (n <= 0)
		return;
	const uint32_t at = out.size();
	// vsnprintf ends its text with a zero, so one extra byte is added here and cut off again after
	// the write. For " * 3" the array grows by 5 and then shrinks by 1.
	out.resize(at + uint32_t(n) + 1);
	// The measuring pass used up the argument list, so it has to be started again.
	va_start(args, format);
	std::vsnprintf(out.begin() + at, uint32_t(n) + 1, format, args);
	va_end(args);
	out.resize(at + uint32_t(n));
}

// Measures the current line by scanning back to the last line break; a line already at or past the
// column gets no spaces. After "Temp Pool: ", 11 characters, column 60 takes 49 spaces.
void pad_to_column(Array<char> &out, uint32_t column)
{
	uint32_t current = 0;
	for (uint32_t i = out.size(); i > 0 && out[i - 1] != '\n' && out[i - 1] != '\r'; --i)
		++current;
	while (current++ < column)
		out.push_back(' ');
}

const char *format_size(uint64_t n)
{
	// The next call overwrites this buffer, so a caller has to append the text before it formats
	// another number.
	static char result[30];
	char digits[30];
	// Splits 1234567 into 1, 234 and 567, printed as "1 234 567" and then padded on the left.
	// Lower groups keep their zeros, so 1005 reads "1 005". Millions are not split further, and a
	// longer number runs past the ten characters rather than being cut.
	const unsigned long millions = (unsigned long)(n / 1000000),
						thousands = (unsigned long)(n % 1000000 / 1000), units = (unsigned long)(n % 1000);
	if (millions)
		std::snprintf(digits, sizeof(digits), "%lu %03lu %03lu", millions, thousands, units);
	else if (thousands)
		std::snprintf(digits, sizeof(digits), "%lu %03lu", thousands, units);
	else
		std::snprintf(digits, sizeof(digits), "%lu", units);
	std::snprintf(result, sizeof(result), "%10s", digits);
	return result;
}

void print_sizes(Array<char> &out, uint64_t used, uint64_t total)
{
	append(out, format_size(total / 1024));
	append(out, " K ");
	// A fully used allocator shows its total alone, which also keeps zero of zero out of the
	// division. With 1024 of 4096 bytes used, the line reads 4 K, 1 K and 25.0 %.
	if (used != total) {
		append(out, format_size(used / 1024));
		char percentage[32];
		std::snprintf(percentage, sizeof(percentage), "%.1f", double(float(used) / float(total) * 100.0f));
		printf(out, " K %10s %%", percentage);
	}
	append(out, "\n");
}

// The first loop gathers the children of `parent` into merge items and marks them visited; the
// second prints the items and recurses. Neither `list` nor `n` is used once the recursion, which
// adds to `visits`, has begun.
void print_allocators(Array<char> &out, Allocator *parent, uint32_t depth, ChildLists &children,
	VisitCounts &visits, uint64_t &spare)
{
	Array<Allocator *> &list = children[parent];
	std::sort(list.begin(), list.end(),
		[](Allocator *a, Allocator *b) { return a->total_allocated() > b->total_allocated(); });
	TempAllocator<4096> ta;
	Vector<MergeItem> items(ta);
	for (Allocator *x : list) {
		uint32_t &n = visits[x];
		// Reached before through another parent: the name appears in parentheses, without sizes or
		// subtree. Since the whole level is marked before any recursion, an allocator listed here
		// is not expanded again further down.
		if (n > 0) {
			pad_to_column(out, depth * 4);
			printf(out, "(%s)\n", x->name());
			if (n == 1)
				spare -= x->total_allocated() - x->used_size();
			++n;
			continue;
		}
		// An allocator with children is its own key and so keeps a line to itself. Childless ones
		// have a null key and merge when their name pointers match; equal text at different
		// addresses stays separate.
		Allocator *key = children.has(x) ? x : nullptr;
		MergeItem *item = nullptr;
		for (MergeItem &m : items)
			if (m.name == x->name() && m.allocator == key)
				item = &m;
		if (!item) {
			items.push_back({x->name(), 0, 0, 0, key});
			// Taken after the push, which may move the items.
			item = &items.back();
		}
		item->count += 1;
		item->total += x->total_allocated();
		item->used += x->used_size();
		n = 1;
	}
	std::sort(
		items.begin(), items.end(), [](const MergeItem &a, const MergeItem &b) { return a.total > b.total; });
	for (const MergeItem &item : items) {
		// Passing over a small item also skips its spare bytes and the descent into its children.
		if (item.total < 1024)
			continue;
		pad_to_column(out, depth * 4);
		append(out, item.name ? item.name : "");
		if (item.count > 1)
			printf(out, " * %u", unsigned(item.count));
		pad_to_column(out, 60);
		print_sizes(out, item.used, item.total);
		spare += item.total - item.used;
		if (item.allocator)
			print_allocators(out, item.allocator, depth + 1, children, visits, spare);
	}
}

} // namespace allocator_stats_internal

namespace {

// All values are in bytes; print_stats divides them down to KiB.
struct ProcessMemory
{
	uint64_t private_usage = 0;
	uint64_t peak_working_set = 0;
	uint64_t working_set = 0;
	uint64_t peak_page_file = 0;
};

// From the kernel's status of this process; zeros when it cannot be read.
ProcessMemory process_memory()
{
	ProcessMemory m;
	// The "e" mode sets close-on-exec, so programs started meanwhile do not inherit the
	// descriptor.
	std::FILE *f = std::fopen("/proc/self/status", "re");
	if (!f)
		return m;
	char line[256];
	uint64_t anon = 0, swap = 0;
	while (std::fgets(line, sizeof(line), f)) {
		unsigned long long kb = 0;
		// The blank in each format matches the whole run of white space after the colon. A line
		// that fits none of the four is passed over, and a value that does not appear stays zero.
		if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1)
			m.peak_working_set = kb * 1024;
		else if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1)
			m.working_set = kb * 1024;
		else if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1)
			anon = kb * 1024;
		else if (std::sscanf(line, "VmSwap: %llu kB", &kb) == 1)
			swap = kb * 1024;
	}
	std::fclose(f);
	// Private memory is the resident anonymous pages plus what was swapped out: 300 kB and 20 kB
	// give 320 kB.
	m.private_usage = anon + swap;
	m.peak_page_file = m.peak_working_set;
	return m;
}

} // namespace

namespace allocator_stats {

void print_stats(Array<char> &out, Allocator *scratch)
{
	AllocatorRegistry *registry = memory_globals::registry();
	if (!registry)
		return;
	// Held to the end of the function, since the tree keeps plain pointers to the registered
	// allocators and calls them again while printing.
	CriticalSectionHolder hold(registry->lock(), "allocator_stats::print_stats");
	TempAllocator<2048> fallback;
	Allocator &a = scratch ? *scratch : static_cast<Allocator &>(fallback);
	{
		allocator_stats_internal::ChildLists children(a);
		allocator_stats_internal::VisitCounts visits(a);
		uint64_t page_total = 0;
		for (Allocator *x = registry->head(); x; x = x->_next) {
			Vector<Allocator *> backing(a);
			x->backing_allocators(backing);
			// Drawing from nothing makes an allocator a root. Just these totals are summed,
			// because what the others hold came out of a parent and would count twice.
			if (backing.size() == 0) {
				children[nullptr].push_back(x);
				page_total += x->total_allocated();
				continue;
			}
			// One allocator may be filed under several parents, as a GenericAllocator is under its
			// slot, heap and page allocators. A HeapAllocator over a fixed buffer reports a null
			// backing, which puts it among the roots but leaves it out of page_total.
			for (Allocator *b : backing)
				children[b].push_back(x);
		}
		allocator_stats_internal::append(out, "\nAllocator Name:");
		allocator_stats_internal::pad_to_column(out, 61);
		allocator_stats_internal::append(out, "Total size:");
		allocator_stats_internal::pad_to_column(out, 75);
		allocator_stats_internal::append(out, "Used size:");
		allocator_stats_internal::pad_to_column(out, 87);
		allocator_stats_internal::append(out, "Percentage:\n\n");
		uint64_t spare = 0;
		// Adds to `spare` on the way down, so the spare line can be printed only after the tree.
		allocator_stats_internal::print_allocators(out, nullptr, 0, children, visits, spare);
		TempPool &pool = memory_globals::thread_pool();
		allocator_stats_internal::append(out, "Temp Pool: ");
		allocator_stats_internal::pad_to_column(out, 60);
		allocator_stats_internal::print_sizes(out, pool.used_size(), pool.total_size());
		spare += pool.total_size() - pool.used_size();
		allocator_stats_internal::append(out, "\nTotal Page Allocated: ");
		allocator_stats_internal::pad_to_column(out, 60);
		allocator_stats_internal::append(out, allocator_stats_internal::format_size(page_total / 1024));
		allocator_stats_internal::append(out, " K\n");
		allocator_stats_internal::append(out, "Spare memory in all allocators: ");
		allocator_stats_internal::pad_to_column(out, 60);
		allocator_stats_internal::append(out, allocator_stats_internal::format_size(spare / 1024));
		allocator_stats_internal::append(out, " K\n\n");
		const ProcessMemory m = process_memory();
		allocator_stats_internal::append(out, "Process Memory:\n");
		const struct
		{
			const char *label;
			uint64_t value;
		} rows[] = {
			{"PrivateUsage: ", m.private_usage},
			{"Peak Working Set Size: ", m.peak_working_set},
			{"Working Set Size: ", m.working_set},
			{"Peak Page file Usage: ", m.peak_page_file},
		};
		for (const auto &row : rows) {
			allocator_stats_internal::pad_to_column(out, 8);
			allocator_stats_internal::append(out, row.label);
			allocator_stats_internal::pad_to_column(out, 60);
			allocator_stats_internal::append(out, allocator_stats_internal::format_size(row.value / 1024));
			allocator_stats_internal::append(out, " K\n");
		}
	}
}

} // namespace allocator_stats
} // namespace gorvane
