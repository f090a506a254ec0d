// Frames made once and the writing of a connection's output. A frame goes to each client that
// takes it by reference (its own ring, or the broadcast queue for all listeners); what a client
// leaves waiting is bounded per client as it is queued, and what all frames waiting hold (each
// counted once, with every ring's places) after each send. A flush sends what waits in one call of
// as many pieces as the socket takes, in the order the frames were queued.

#include "foundation/network/web_server_internal.h"

#include "foundation/network/websocket.h"

#include <algorithm>
#include <cstring>

namespace gorvane {

namespace web_server_internal {

namespace {

// Places of a client's ring of frames kept once its frames are sent.
const uint32_t RING_KEPT = 16;
// A small frame (an answer, a log line) is made in an allocation of this size, and a few of them are
// kept once sent for the next frames: a tool's answers, made and sent one after another, would
// otherwise each take a slab of the allocator that goes back once the answer is sent (a mapping
// made and unmapped for each message).
const uint32_t SPARE_ALLOCATION = 512;
const uint32_t SPARE_CAPACITY = SPARE_ALLOCATION - sizeof(SharedFrame);
const uint32_t SPARES_KEPT = 16;

} // namespace

SharedFrame *WebServerImpl::make_frame(uint32_t opcode, const void *data, uint32_t size)
{
	const websocket::HeaderBytes h = websocket::write_header(opcode, size);
	return make_bytes(h.data, h.size, data, size);
}

SharedFrame *WebServerImpl::make_bytes(const void *head, uint32_t head_size, const void *data, uint32_t size)
{
	const uint64_t frame_size = uint64_t(head_size) + size;
	const bool small = frame_size <= INLINE_FRAME;
	SharedFrame *f = frame_size <= SPARE_CAPACITY
		? spare_frame()
		: static_cast<SharedFrame *>(_allocator.allocate(sizeof(SharedFrame) + (small ? frame_size : 0), 8));
	if (!f)
		return nullptr;
	std::memset(static_cast<void *>(f), 0, sizeof(SharedFrame));
	f->size = uint32_t(frame_size);
	f->held = frame_size <= SPARE_CAPACITY ? SPARE_ALLOCATION : sizeof(SharedFrame);
	if (small) {
		std::memcpy(f->bytes(), head, head_size);
		if (size)
			std::memcpy(f->bytes() + head_size, data, size);
		if (frame_size > SPARE_CAPACITY)
			f->held += frame_size;
	} else {
		f->blocks.write(_ba, head, head_size);
		f->blocks.write(_ba, data, size);
		for (const Block *b = f->blocks.first; b; b = b->next)
			f->held += b->capacity;
	}
	_output_total += f->held;
	return f;
}

void WebServerImpl::let_go(SharedFrame *f)
{
	if (--f->refs != 0)
		return;
	_output_total -= f->held;
	f->blocks.release(_ba);
	if (f->size <= SPARE_CAPACITY && _spare_frames.size() < SPARES_KEPT)
		_spare_frames.push_back(f);
	else
		_allocator.deallocate(f);
}

SharedFrame *WebServerImpl::spare_frame()
{
	if (_spare_frames.empty())
		return static_cast<SharedFrame *>(_allocator.allocate(SPARE_ALLOCATION, 8));
	SharedFrame *f = *_spare_frames.back();
	_spare_frames.pop_back();
	return f;
}

void WebServerImpl::release_frames(Client &c)
{
	for (uint32_t i = 0; i < c.frames_count; ++i)
		let_go(c.frames[(c.frames_first + i) % c.frames_capacity].frame);
	c.frames_first = c.frames_count = 0;
	c.frames_waiting = 0;
	free_ring(c);
	// Its broadcast frames stay with the listeners still taking them.
	broadcast_queue::leave(_stream, c.stream);
}

void WebServerImpl::free_ring(Client &c)
{
	_output_total -= uint64_t(c.frames_capacity) * sizeof(OutputRef);
	_allocator.deallocate(c.frames);
	c.frames = nullptr;
	c.frames_capacity = 0;
	c.frames_first = 0;
}

bool WebServerImpl::has_output(const Client &c) const
{
	return c.frames_count != 0 || broadcast_queue::has_waiting(_stream, c.stream);
}

uint64_t WebServerImpl::held_for(const Client &c) const
{
	return c.frames_waiting + uint64_t(c.frames_capacity) * sizeof(OutputRef) +
		broadcast_queue::waiting(_stream, c.stream);
}

double WebServerImpl::waiting_since(const Client &c) const
{
	double oldest = c.frames_count ? c.frames[c.frames_first].queued_at : c.took_at;
	if (broadcast_queue::has_waiting(_stream, c.stream))
		oldest = std::min(oldest, broadcast_queue::entry(_stream, c.stream.next).queued_at);
	return std::max(c.took_at, oldest);
}

OutputRef *WebServerImpl::next_output(Client &c)
{
	const bool stream = broadcast_queue::has_waiting(_stream, c.stream);
	if (c.frames_count && (!stream || c.frames[c.frames_first].after <= c.stream.next))
		return &c.frames[c.frames_first];
	if (!stream)
		return nullptr;
	return &broadcast_queue::current(_stream, c.stream);
}

void WebServerImpl::finish_output(Client &c, OutputRef &r)
{
	if (&r == &c.stream.at) {
		// The broadcast queue keeps the frame until every listener has it.
		broadcast_queue::finish(c.stream);
		return;
	}
	c.frames_waiting -= r.frame->size - r.at;
	let_go(r.frame);
	c.frames_first = (c.frames_first + 1) % c.frames_capacity;
	--c.frames_count;
}

void WebServerImpl::trim_stream()
{
	uint64_t oldest = _stream.next;
	for (const Client &c : _clients) {
		if (broadcast_queue::has_waiting(_stream, c.stream))
			oldest = std::min(oldest, c.stream.next);
	}
	while (_stream.head < oldest)
		let_go(broadcast_queue::take_oldest(_stream));
	broadcast_queue::shrink(_stream, _allocator, _output_total);
}

void WebServerImpl::bound_total_output()
{
	trim_stream();
	while (_output_total > _limits.max_total_output && drop_largest_output())
		trim_stream();
}

bool WebServerImpl::drop_largest_output()
{
	Client *largest = nullptr;
	for (Client &c : _clients) {
		if (c.state != DROPPED && has_output(c) && (!largest || held_for(c) > held_for(*largest)))
			largest = &c;
	}
	if (!largest)
		return false;
	drop(*largest);
	return true;
}

void WebServerImpl::queue_frame(
	Client &c, SharedFrame *&frame, uint32_t opcode, const void *data, uint32_t size)
{
	const websocket::HeaderBytes h = websocket::write_header(opcode, size);
	queue_bytes(c, frame, h.size + size, h.data, h.size, data, size);
}

void WebServerImpl::queue_bytes(Client &c, SharedFrame *&frame, uint32_t size, const void *head,
	uint32_t head_size, const void *data, uint32_t data_size)
{
	// A client that does not read must not grow the server without end: what it may leave waiting
	// is bounded, and so is what all clients leave (each frame counted once).
	if (held_for(c) + sizeof(OutputRef) + size > _max_output) {
		drop(c);
		return;
	}
	if (c.frames_count == c.frames_capacity) {
		const uint32_t capacity = c.frames_capacity ? 2 * c.frames_capacity : 16;
		OutputRef *grown = static_cast<OutputRef *>(_allocator.allocate(sizeof(OutputRef) * capacity, 8));
		if (!grown)
			return;
		for (uint32_t i = 0; i < c.frames_count; ++i)
			grown[i] = c.frames[(c.frames_first + i) % c.frames_capacity];
		free_ring(c);
		c.frames = grown;
		c.frames_capacity = capacity;
		_output_total += uint64_t(capacity) * sizeof(OutputRef);
	}
	if (!frame && !(frame = make_bytes(head, head_size, data, data_size)))
		return;
	c.frames[(c.frames_first + c.frames_count) % c.frames_capacity] =
		OutputRef{frame, 0, frame->blocks.first, 0, _stream.next, now_seconds()};
	++c.frames_count;
	++frame->refs;
	c.frames_waiting += frame->size;
}

uint32_t WebServerImpl::gather(Client &c, Buffer *pieces, uint32_t max)
{
	// The order of next_output(), looked ahead without moving.
	uint32_t n = 0, own = 0;
	uint64_t number = c.stream.next;
	const uint64_t limit = broadcast_queue::limit(_stream, c.stream);
	while (n < max) {
		OutputRef from_start;
		const OutputRef *r = nullptr;
		const OutputRef *mine =
			own < c.frames_count ? &c.frames[(c.frames_first + own) % c.frames_capacity] : nullptr;
		if (mine && (number >= limit || mine->after <= number)) {
			r = mine;
			++own;
		} else if (number < limit) {
			if (number == c.stream.next && c.stream.at.frame) {
				r = &c.stream.at;
			} else {
				from_start = shared_frame::start_of(broadcast_queue::entry(_stream, number).frame);
				r = &from_start;
			}
			++number;
		} else {
			break;
		}
		n += shared_frame::pieces_of(*r, pieces + n, max - n);
	}
	return n;
}

void WebServerImpl::flush(Client &c)
{
	Socket s(c.socket);
	while (c.state != DROPPED && has_output(c)) {
		// What waits goes out in one send, however many lines it is.
		Buffer pieces[Socket::MAX_SEND_PIECES];
		const uint32_t count = gather(c, pieces, Socket::MAX_SEND_PIECES);
		uint64_t total = 0;
		for (uint32_t i = 0; i < count; ++i)
			total += pieces[i].len;
		const int32_t n = s.send_pieces(pieces, count);
		if (n <= 0) {
			closed_or_failed(c, n);
			break;
		}
		c.took_at = now_seconds();
		for (uint32_t left = uint32_t(n); left > 0;) {
			OutputRef *r = next_output(c);
			const uint32_t k = std::min(left, r->frame->size - r->at);
			shared_frame::move_on(*r, k);
			if (r != &c.stream.at)
				c.frames_waiting -= k;
			left -= k;
			if (r->at == r->frame->size)
				finish_output(c, *r);
		}
		// The socket took less than all: it is full for now.
		if (uint64_t(n) < total)
			break;
	}
	// A ring grown for a backlog goes with it.
	if (c.frames_count == 0 && c.frames_capacity > RING_KEPT)
		free_ring(c);
	s.release();
}

} // namespace web_server_internal

} // namespace gorvane
