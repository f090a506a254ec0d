/*
 * Keeps shared frames in a growing ring that several places read at their own pace. Entries are
 * numbered in 64 bits, and the queue holds those from head up to, but not including, next. A
 * BroadcastPlace is a range of such numbers plus a position in its current frame, so growing the
 * ring does not disturb it. An entry may be taken only when no place still needs it.
 */
#include "foundation/network/broadcast_queue.h"

#include "foundation/memory/allocator.h"

#include <algorithm>

namespace gorvane {
namespace broadcast_queue {

// The number must lie in [head, next). With capacity 8, first 6 and head 100, number 103 is in
// slot (6 + 3) % 8 = 1.
BroadcastEntry &entry(const BroadcastQueue &q, uint64_t number)
{
	return q.ring[(q.first + uint32_t(number - q.head)) % q.capacity];
}

bool push(BroadcastQueue &q, Allocator &a, SharedFrame *frame, double now, uint64_t &held)
{
	if (q.next - q.head == q.capacity) {
		const uint32_t capacity = q.capacity ? 2 * q.capacity : KEPT;
		BroadcastEntry *grown =
			static_cast<BroadcastEntry *>(a.allocate(sizeof(BroadcastEntry) * capacity, 8));
		if (!grown)
			return false;
		// Copies in queue order, so the oldest entry lands in slot 0 and first restarts there.
		for (uint32_t i = 0; i < q.capacity; ++i)
			grown[i] = q.ring[(q.first + i) % q.capacity];
		a.deallocate(q.ring);
		held += uint64_t(capacity - q.capacity) * sizeof(BroadcastEntry);
		q.ring = grown;
		q.capacity = capacity;
		q.first = 0;
	}
	q.bytes += frame->size;
	// Each entry stores the running byte total up to and including its frame, which lets waiting()
	// work without a loop.
	q.ring[(q.first + uint32_t(q.next - q.head)) % q.capacity] = BroadcastEntry{frame, q.bytes, now};
	++q.next;
	return true;
}

SharedFrame *take_oldest(BroadcastQueue &q)
{
	SharedFrame *f = entry(q, q.head).frame;
	q.first = (q.first + 1) % q.capacity;
	++q.head;
	return f;
}

void shrink(BroadcastQueue &q, Allocator &a, uint64_t &held)
{
	if (q.head != q.next || q.capacity <= KEPT)
		return;
	// Must precede release(), which sets capacity to 0. The numbering and the byte total carry on,
	// so places stay valid.
	held -= uint64_t(q.capacity) * sizeof(BroadcastEntry);
	release(q, a);
}

void release(BroadcastQueue &q, Allocator &a)
{
	a.deallocate(q.ring);
	q.ring = nullptr;
	q.capacity = 0;
	q.first = 0;
}

void listen(BroadcastQueue &q, BroadcastPlace &p)
{
	if (p.end == STILL_LISTENING)
		return;
	// Only frames pushed from now on are seen; anything left from an earlier listening is skipped.
	p.next = q.next;
	p.end = STILL_LISTENING;
	p.at.frame = nullptr;
	++q.listeners;
}

void stop_listening(BroadcastQueue &q, BroadcastPlace &p)
{
	if (p.end != STILL_LISTENING)
		return;
	// Frames already pushed still count as waiting; leave() drops those too.
	p.end = q.next;
	--q.listeners;
}

void leave(BroadcastQueue &q, BroadcastPlace &p)
{
	stop_listening(q, p);
	p.end = p.next;
	p.at.frame = nullptr;
}

bool is_listening(const BroadcastPlace &p) { return p.end == STILL_LISTENING; }

uint64_t limit(const BroadcastQueue &q, const BroadcastPlace &p) { return std::min(p.end, q.next); }

bool has_waiting(const BroadcastQueue &q, const BroadcastPlace &p) { return p.next < limit(q, p); }

uint64_t waiting(const BroadcastQueue &q, const BroadcastPlace &p)
{
	const uint64_t end = limit(q, p);
	if (p.next >= end)
		return 0;
	const BroadcastEntry &first = entry(q, p.next);
	// If the first frame has size 100 and end 300, with at.at 40, taken is 240; a last end of 450
	// leaves 210 bytes.
	const uint64_t taken = first.end - first.frame->size + (p.at.frame ? p.at.at : 0);
	return entry(q, end - 1).end - taken;
}

// Needs has_waiting() unless a frame is already begun. The reference points into the place, so
// progress made through it lasts until finish().
OutputRef &current(const BroadcastQueue &q, BroadcastPlace &p)
{
	if (!p.at.frame)
		p.at = shared_frame::start_of(entry(q, p.next).frame);
	return p.at;
}

void finish(BroadcastPlace &p)
{
	++p.next;
	p.at.frame = nullptr;
}

} // namespace broadcast_queue
} // namespace gorvane
