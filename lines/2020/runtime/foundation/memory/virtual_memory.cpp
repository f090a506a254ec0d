/*
 * Reserves address ranges with mmap, switches their pages on and off in place, and keeps one
 * process-wide table of them behind a mutex. A range enters the table when it is reserved, or
 * lengthens the entry it directly follows; commits and decommits move that entry's committed mark,
 * and a release takes the entry out and unmaps its whole length. The search for space below 4 GiB
 * reads the kernel's list of mappings instead of the table.
 */
#include "foundation/memory/virtual_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gorvane {
namespace virtual_memory {

namespace {

// The list of reservations, sorted by base, in memory of its own (the allocators sit above it).
struct Reservation
{
	uintptr_t base;
	size_t reserved;
	size_t committed;
};

struct Table
{
	pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
	Reservation *items = nullptr;
	size_t count = 0;
	size_t capacity = 0;
};

Table &table()
{
	static Table t;
	return t;
}

// The mutex is not recursive, and the table helpers take no lock themselves: their callers hold it
// for as long as they use a Reservation pointer.
struct TableLock
{
	TableLock() { pthread_mutex_lock(&table().mutex); }
	~TableLock() { pthread_mutex_unlock(&table().mutex); }
};

// Index of the first reservation whose base is >= address.
size_t lower_bound(uintptr_t address)
{
	Table &t = table();
	size_t lo = 0, hi = t.count;
	while (lo < hi) {
		const size_t mid = (lo + hi) / 2;
		if (t.items[mid].base < address)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// The reservation holding `address`, or null.
Reservation *containing(uintptr_t address)
{
	Table &t = table();
	// Searching for address + 1 finds the first base above address, so the entry before it is the
	// only one that can hold it. With bases 0x10000 and 0x30000, address 0x30000 gives index 2 and
	// so entry 1.
	const size_t i = lower_bound(address + 1);
	if (i == 0)
		return nullptr;
	Reservation &r = t.items[i - 1];
	return address < r.base + r.reserved ? &r : nullptr;
}

// Shifts the later entries up to keep the order, so pointers into the table are stale afterwards.
// On false the table is as it was.
bool insert(Reservation r)
{
	Table &t = table();
	if (t.count == t.capacity) {
		const size_t capacity = t.capacity ? t.capacity * 2 : 4096;
		void *items = mmap(nullptr, capacity * sizeof(Reservation), PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (items == MAP_FAILED)
			return false;
		if (t.items) {
			std::memcpy(items, t.items, t.count * sizeof(Reservation));
			munmap(t.items, t.capacity * sizeof(Reservation));
		}
		t.items = static_cast<Reservation *>(items);
		t.capacity = capacity;
	}
	const size_t i = lower_bound(r.base);
	std::memmove(t.items + i + 1, t.items + i, (t.count - i) * sizeof(Reservation));
	t.items[i] = r;
	++t.count;
	return true;
}

void erase(Reservation *r)
{
	Table &t = table();
	const size_t i = size_t(r - t.items);
	std::memmove(t.items + i, t.items + i + 1, (t.count - i - 1) * sizeof(Reservation));
	--t.count;
}

void *map_at(void *hint, size_t size)
{
	const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (hint ? MAP_FIXED_NOREPLACE : 0);
	void *p = mmap(hint, size, PROT_NONE, flags, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	if (hint && p != hint) {
		// A kernel that ignores the no-replace flag places the mapping elsewhere: not what was asked.
		munmap(p, size);
		errno = EEXIST;
		return nullptr;
	}
	return p;
}

// Maps size + align, then cuts the head and tail so that the start is aligned.
void *map_aligned(size_t size, size_t align)
{
	char *raw = static_cast<char *>(map_at(nullptr, size + align));
	if (!raw)
		return nullptr;
	// With align 0x20000 and raw at 0x11000, start is 0x20000, the head 0xf000 and the tail
	// 0x11000: together the extra align bytes, so exactly size remains.
	const uintptr_t start = (uintptr_t(raw) + align - 1) & ~uintptr_t(align - 1);
	const size_t head = start - uintptr_t(raw);
	if (head)
		munmap(raw, head);
	const size_t tail = align - head;
	if (tail)
		munmap(reinterpret_cast<char *>(start) + size, tail);
	return reinterpret_cast<void *>(start);
}

} // namespace

size_t page_size() { return GRANULARITY; }

void *reserve(void *hint, size_t size, size_t align)
{
	if (align < GRANULARITY)
		align = GRANULARITY;
	if (size == 0 || (hint && uintptr_t(hint) % align)) {
		errno = EINVAL;
		return nullptr;
	}
	void *p = hint ? map_at(hint, size) : map_aligned(size, align);
	if (!p)
		return nullptr;
	TableLock lock;
	Reservation *before = hint ? containing(uintptr_t(hint) - 1) : nullptr;
	if (before && before->base + before->reserved == uintptr_t(hint)) {
		// The joined range gets no entry of its own: release() and committed_size() know it only
		// by the first base. An entry of 0x10000 bytes at 0x100000, joined by 0x20000 at 0x110000,
		// becomes 0x30000 long.
		before->reserved += size;
		return p;
	}
	if (!insert({uintptr_t(p), size, 0})) {
		munmap(p, size);
		errno = ENOMEM;
		return nullptr;
	}
	return p;
}

bool commit(void *p, size_t size)
{
	if (mprotect(p, size, PROT_READ | PROT_WRITE) != 0)
		return false;
	TableLock lock;
	if (Reservation *r = containing(uintptr_t(p))) {
		// The mark is the highest committed end, as an offset from the base, so committing again
		// below it changes nothing.
		const size_t end = uintptr_t(p) + size - r->base;
		if (end > r->committed)
			r->committed = end;
	}
	return true;
}

bool decommit(void *p, size_t size)
{
	if (madvise(p, size, MADV_DONTNEED) != 0 || mprotect(p, size, PROT_NONE) != 0)
		return false;
	TableLock lock;
	if (Reservation *r = containing(uintptr_t(p))) {
		const size_t start = uintptr_t(p) - r->base;
		// Only a range that reaches the mark lowers it. With 0x40000 committed, decommitting
		// 0x10000 at offset 0x30000 leaves 0x30000; at offset 0x10000 the mark stays.
		if (start + size >= r->committed && start < r->committed)
			r->committed = start;
	}
	return true;
}

bool release(void *base)
{
	size_t reserved = 0;
	{
		TableLock lock;
		Reservation *r = containing(uintptr_t(base));
		if (!r || r->base != uintptr_t(base)) {
			errno = EINVAL;
			return false;
		}
		reserved = r->reserved;
		erase(r);
	}
	// Unmapped after the entry is gone: the other way round, another thread could be given these
	// addresses while the old entry still listed them.
	return munmap(base, reserved) == 0;
}

size_t committed_size(void *base)
{
	TableLock lock;
	Reservation *r = containing(uintptr_t(base));
	return r && r->base == uintptr_t(base) ? r->committed : 0;
}

namespace {

// Reads /proc/self/maps one line at a time into a fixed buffer (no allocation).
class MapsReader
{
public:
	MapsReader() : _fd(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
	~MapsReader()
	{
		if (_fd >= 0)
			close(_fd);
	}
	// The next mapping's [start, end); false at the end.
	bool next(uintptr_t &start, uintptr_t &end)
	{
		char line[512];
		size_t n = 0;
		for (;;) {
			if (_pos == _len && !fill())
				return false;
			const char c = _buffer[_pos++];
			if (c == '\n')
				break;
			if (n + 1 < sizeof line)
				line[n++] = c;
		}
		line[n] = 0;
		char *dash = nullptr;
		start = std::strtoull(line, &dash, 16);
		end = std::strtoull(dash + 1, nullptr, 16);
		return true;
	}

private:
	bool fill()
	{
		if (_fd < 0)
			return false;
		ssize_t n;
		do
			n = read(_fd, _buffer, sizeof _buffer);
		while (n < 0 && errno == EINTR);
		if (n <= 0)
			return false;
		_pos = 0;
		_len = size_t(n);
		return true;
	}
	int _fd;
	char _buffer[4096];
	size_t _pos = 0, _len = 0;
};

} // namespace

Range find_free_range_below_4g(uint64_t size, uint64_t align)
{
	constexpr uint64_t LIMIT = 0xffffffffull;
	Range best = {0, 0};
	if (align == 0 || align >= LIMIT)
		return best;
	MapsReader maps;
	uint64_t cursor = align;
	uintptr_t start, end;
	bool more = true;
	while (cursor < LIMIT) {
		uint64_t gap_end = LIMIT;
		more = more && maps.next(start, end);
		if (more && end <= cursor)
			continue;
		if (more && start < LIMIT)
			gap_end = start;
		if (gap_end > cursor) {
			// For align 0x10000, a cursor of 0x40b000 rises to 0x410000; a gap up to 0x600000 then
			// counts 0x1f0000 bytes.
			const uint64_t first = (cursor + align - 1) & ~(align - 1);
			if (gap_end > first && gap_end - first > best.size) {
				best = {uintptr_t(first), gap_end - first};
				if (best.size >= size)
					break;
			}
		}
		if (!more || start >= LIMIT)
			break;
		cursor = end;
	}
	// When no gap reaches size, the largest one found is returned, so a caller has to compare the
	// result with what it needs.
	best.size &= ~(align - 1);
	return best;
}

void error_text(int code, char *buffer, size_t capacity)
{
	if (capacity == 0)
		return;
	// The GNU form returns the text, which may or may not be the buffer.
	const char *text = strerror_r(code, buffer, capacity);
	if (text != buffer) {
		std::strncpy(buffer, text, capacity - 1);
		// strncpy writes no terminator when the text fills the room it is given.
		buffer[capacity - 1] = 0;
	}
}

} // namespace virtual_memory
} // namespace gorvane
