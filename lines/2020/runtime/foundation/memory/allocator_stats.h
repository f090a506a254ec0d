#pragma once

// The allocator statistics report: every registered allocator in a tree under the allocators it
// draws from (same name pointer merged into one line "name * n", each level largest first, items
// under 1 KiB left out), then the calling thread's temp pool, the total taken from the system,
// the spare memory inside all allocators and the process memory counters. Columns: totals end at
// 69, used sizes at 82, percentages at 95; sizes in whole KiB grouped by three digits.
// Appended to a text without terminator; nothing when no registry exists.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/map.h"

namespace gorvane {

class Allocator;

namespace allocator_stats {
// `scratch` carries the working structures; null uses a temporary allocator of the thread.
void print_stats(Array<char> &out, Allocator *scratch);
} // namespace allocator_stats

namespace allocator_stats_internal {

typedef Map<Allocator *, Array<Allocator *>> ChildLists;
typedef Map<Allocator *, uint32_t> VisitCounts;

struct MergeItem
{
	const char *name;
	uint64_t count;
	uint64_t total;
	uint64_t used;
	Allocator *allocator;
};

void print_allocators(Array<char> &out, Allocator *parent, uint32_t depth, ChildLists &children,
	VisitCounts &visits, uint64_t &spare);
void print_sizes(Array<char> &out, uint64_t used, uint64_t total);
// A count of KiB, grouped by three digits, right-aligned in ten characters; one static buffer.
const char *format_size(uint64_t kib);
// Appends spaces up to the column (counted from the last line break).
void pad_to_column(Array<char> &out, uint32_t column);
void append(Array<char> &out, const char *text);
void printf(Array<char> &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace allocator_stats_internal
} // namespace gorvane
