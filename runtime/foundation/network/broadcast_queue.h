#pragma once

// The web server's broadcast queue: a frame for every listening client is queued once, and each
// listener keeps its place in the one queue. Queuing a frame costs the same for one listener as for
// a thousand, and holds the frame once however many listeners still have to take it.
//
// The frames are numbered in the order they are queued. The queue holds those numbered from `head`
// to `next` (exclusive) in a ring of `capacity` places from `first`; `bytes` is where the next frame
// begins in the bytes of all broadcast frames, so a listener's bytes waiting are one subtraction.
// A listener takes the frames numbered from its place's `next` to below its `end` (STILL_LISTENING
// while it listens): one that stops listening still takes what was queued before it stopped, none
// after. The owner gives back the frames below every listener's place (take_oldest) and then the
// ring itself once it is empty and large (shrink).

#include "foundation/network/shared_frame.h"

#include <cstdint>

namespace gorvane {

class Allocator;

struct BroadcastEntry
{
	SharedFrame *frame;
	// Where the frame ends in the bytes of all broadcast frames.
	uint64_t end;
	// When it was queued (monotonic seconds).
	double queued_at;
};

struct BroadcastQueue
{
	BroadcastEntry *ring = nullptr;
	uint32_t capacity = 0;
	uint32_t first = 0;
	uint64_t head = 0;
	uint64_t next = 0;
	uint64_t bytes = 0;
	// Listeners listening now (their end is STILL_LISTENING).
	uint32_t listeners = 0;
};

// A client's place in the queue: the number of the next frame it takes, and how far that one is sent
// (`at.frame` null while not begun). A client that never listened has next == end.
struct BroadcastPlace
{
	uint64_t next;
	uint64_t end;
	OutputRef at;
};

namespace broadcast_queue {

// A listener's end while it listens: it takes every frame from its place on.
constexpr uint64_t STILL_LISTENING = ~uint64_t(0);
// Places of the ring kept once every listener has taken its frames.
constexpr uint32_t KEPT = 64;

BroadcastEntry &entry(const BroadcastQueue &q, uint64_t number);
// Queues the frame (its reference is the queue's) after growing the ring when full; false, and
// nothing queued, when the ring cannot grow. `held` gains what the ring's growth holds.
bool push(BroadcastQueue &q, Allocator &a, SharedFrame *frame, double now, uint64_t &held);
// Takes the oldest frame off the queue; the caller gives back its reference.
SharedFrame *take_oldest(BroadcastQueue &q);
// Gives the ring back once the queue is empty and the ring above KEPT; `held` loses its bytes.
void shrink(BroadcastQueue &q, Allocator &a, uint64_t &held);
// Gives the ring back whatever it holds (the frames are the caller's).
void release(BroadcastQueue &q, Allocator &a);

// The place takes every frame queued from now on.
void listen(BroadcastQueue &q, BroadcastPlace &p);
// The place takes no frame queued from now on (nothing when it was not listening).
void stop_listening(BroadcastQueue &q, BroadcastPlace &p);
// The place takes nothing more, not even what was queued before (its client is gone).
void leave(BroadcastQueue &q, BroadcastPlace &p);
bool is_listening(const BroadcastPlace &p);
// The frames the place has yet to take are numbered below this.
uint64_t limit(const BroadcastQueue &q, const BroadcastPlace &p);
bool has_waiting(const BroadcastQueue &q, const BroadcastPlace &p);
// The bytes the place has yet to take.
uint64_t waiting(const BroadcastQueue &q, const BroadcastPlace &p);
// The place in the frame it takes next (begun now when it was not); has_waiting must hold.
OutputRef &current(const BroadcastQueue &q, BroadcastPlace &p);
// The place has sent all of its current frame.
void finish(BroadcastPlace &p);

} // namespace broadcast_queue

} // namespace gorvane
