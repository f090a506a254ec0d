// Reading a connection and the frames it sent. A pass reads at most MAX_READ_PER_PASS bytes of a
// client straight into its input's blocks, and drops a client past its own input bound or (the
// one holding most) past the bound of all; a receive handles at most the message budget of its
// frames, and a client with a backlog is read again only once it is below one pass of input. A
// client the owner holds has no frame decoded and is read only up to HELD_INPUT.
// Protocol errors end the client with a close frame of 1002 and an ERROR event.

#include "foundation/network/web_server_internal.h"

#include "foundation/memory/temp_allocator.h"
#include "foundation/network/websocket.h"

#include <algorithm>
#include <cstring>

namespace gorvane {

namespace web_server_internal {

namespace {

// A fast sender must not keep one pass reading forever while the other clients wait.
const uint32_t MAX_READ_PER_PASS = 512 * 1024;
// Control frames carry at most this many payload bytes (RFC 6455, 5.5).
const uint32_t MAX_CONTROL_PAYLOAD = 125;
const uint16_t CLOSE_PROTOCOL_ERROR = 1002;

} // namespace

void WebServerImpl::consume_input(Client &c, uint32_t n)
{
	c.input.consume(_ba, n);
	_input_total -= n;
}

void WebServerImpl::release_input(Client &c)
{
	_input_total -= c.input.size;
	c.input.release(_ba);
}

void WebServerImpl::give_back_idle_input(Client &c)
{
	// An idle connection holds no block: the pool lends one for each read.
	if (c.input.size == 0 && c.input.first)
		c.input.release(_ba);
}

bool WebServerImpl::drop_largest_input()
{
	Client *largest = nullptr;
	for (Client &c : _clients) {
		if (c.input.size && (!largest || c.input.size > largest->input.size))
			largest = &c;
	}
	if (!largest)
		return false;
	drop(*largest);
	return true;
}

void WebServerImpl::fail_protocol(Client &c, uint16_t status)
{
	const uint8_t payload[2] = {uint8_t(status >> 8), uint8_t(status & 0xFF)};
	send_frame(c.id, websocket::CLOSE, payload, sizeof(payload));
	queue_event(c.id, c.path, WebSocketEventType::ERROR, nullptr, 0);
	set_state(c, FLUSH_AND_CLOSE);
	release_input(c);
}

bool WebServerImpl::is_held(const Client &c) const { return c.held && c.state == WEBSOCKET_OPEN; }

bool WebServerImpl::wants_input(const Client &c) const
{
	if (c.state == FLUSH_AND_CLOSE || c.state == DROPPED || c.ended)
		return false;
	if (is_held(c))
		return c.input.size < WebServer::HELD_INPUT;
	return !c.backlog || c.input.size < MAX_READ_PER_PASS;
}

uint32_t WebServerImpl::read_allowance(const Client &c) const
{
	if (!is_held(c))
		return MAX_READ_PER_PASS;
	return c.input.size < WebServer::HELD_INPUT ? WebServer::HELD_INPUT - c.input.size : 0;
}

void WebServerImpl::websocket_hold(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (c && c->state == WEBSOCKET_OPEN)
		c->held = true;
}

void WebServerImpl::websocket_release(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (!c || !c->held)
		return;
	c->held = false;
	// What it holds is work for the next receive: a wait does not sleep on it.
	if (c->state == WEBSOCKET_OPEN && has_whole_frame(*c))
		c->backlog = true;
}

void WebServerImpl::read_client(Client &c)
{
	// A zero-byte receive would read as the peer's end.
	const uint32_t allowance = read_allowance(c);
	if (allowance == 0)
		return;
	Socket s(c.socket);
	uint32_t read = 0;
	for (;;) {
		// Received bytes land straight in the free room of the input's last block.
		BlockChain &in = c.input;
		if (!in.last || in.last->end == in.last->capacity)
			in.append_block(_ba, 1);
		Block *b = in.last;
		const uint32_t room = std::min(b->capacity - b->end, allowance - read);
		const int32_t n = s.recv(reinterpret_cast<char *>(b) + b->end, room);
		if (n > 0) {
			// What a closing client still sends is never looked at.
			if (c.state != WEBSOCKET_CLOSING) {
				b->end += uint32_t(n);
				in.size += uint32_t(n);
				_input_total += uint32_t(n);
			}
			read += uint32_t(n);
			// A frame, a pong, a piece of an upload: any byte after its request.
			if (c.state == WEBSOCKET_OPEN)
				connection_admission::heard(c.presence, hearing_time());
			if (in.size > uint64_t(_max_message_size) + INPUT_SLACK) {
				drop(c);
				break;
			}
			// Many clients each within their own bound can still hold too much together.
			while (_input_total > _limits.max_total_input && drop_largest_input()) {
			}
			if (c.state == DROPPED)
				break;
			// A short read drained the socket: the next call would only say so.
			if (read >= allowance || uint32_t(n) < room)
				break;
			continue;
		}
		if (n == 0)
			input_ended(c);
		else
			closed_or_failed(c, n);
		break;
	}
	give_back_idle_input(c);
	s.release();
}

void WebServerImpl::closed_or_failed(Client &c, int32_t result)
{
	if (result == 0) {
		// The peer ended the connection without a close frame: for the owner it closed all the same.
		if (c.state == WEBSOCKET_OPEN)
			queue_event(c.id, c.path, WebSocketEventType::CLOSE, nullptr, 0);
		set_state(c, FLUSH_AND_CLOSE);
	} else if (!Socket::would_block())
		drop(c);
}

void WebServerImpl::input_ended(Client &c)
{
	// A request or frames that came with the end (or before it, left for a later update) are
	// still handled: a script that sends and then ends its sending loses nothing.
	if (c.state == READING_REQUEST || c.state == WEBSOCKET_OPEN)
		c.ended = true;
	else
		closed_or_failed(c, 0);
}

void WebServerImpl::close_ended(Client &c)
{
	if (!c.ended || c.backlog)
		return;
	// A held client's frames come before its end: it closes after its release.
	if (is_held(c) && has_whole_frame(c))
		return;
	c.ended = false;
	if (c.state == READING_REQUEST || c.state == RESPONSE_PENDING || c.state == WEBSOCKET_OPEN)
		closed_or_failed(c, 0);
}

void WebServerImpl::handle_frames(Client &c)
{
	// Its frames wait for the release.
	if (is_held(c))
		return;
	uint32_t handled = 0;
	c.backlog = false;
	while (c.state == WEBSOCKET_OPEN && handle_frame(c)) {
		if (++handled == _limits.max_messages_per_update) {
			c.backlog = c.input.size != 0;
			break;
		}
	}
}

bool WebServerImpl::has_whole_frame(const Client &c) const
{
	char head[16];
	const uint32_t n = c.input.peek(head, sizeof(head));
	const uint32_t size = websocket::frame_size(Buffer(head, n));
	return size != 0 && size != websocket::TOO_LARGE_FRAME_SIZE && size <= c.input.size;
}

bool WebServerImpl::handle_frame(Client &c)
{
	// While the newest event is an OPEN, the owner may still detach that client with its bytes
	// undecoded; so no frames are decoded until it has taken the event.
	if (_events.size() && _events.back()->event == WebSocketEventType::OPEN)
		return false;
	uint8_t head[16];
	const uint32_t n = c.input.peek(head, sizeof(head));
	const Option<websocket::Header> oh = websocket::parse_header(Buffer(reinterpret_cast<char *>(head), n));
	if (oh.is_none())
		return false;
	const websocket::Header h = oh.value();
	const bool control = h.opcode >= 8;
	const uint64_t fragment_size = c.fragment && !control ? c.fragment->size : 0;
	if (h.too_large || fragment_size + h.size > _max_message_size) {
		drop(c);
		return false;
	}
	// Judged on the header alone, before any payload is waited for.
	const bool known =
		h.opcode <= websocket::BINARY || (h.opcode >= websocket::CLOSE && h.opcode <= websocket::PONG);
	const bool bad_control =
		control && (!h.fin || h.size > MAX_CONTROL_PAYLOAD || (h.opcode == websocket::CLOSE && h.size == 1));
	const bool bad_data =
		!control && (h.opcode == websocket::CONTINUATION ? c.fragment == nullptr : c.fragment != nullptr);
	if (!known || bad_control || bad_data) {
		fail_protocol(c, CLOSE_PROTOCOL_ERROR);
		return false;
	}
	if (uint64_t(c.input.size) < uint64_t(h.header_size) + h.size)
		return false;
	consume_input(c, h.header_size);

	if (!control) {
		// A data frame goes straight into its packet: the message so far, then this payload.
		const uint32_t size = uint32_t(fragment_size) + h.size;
		PacketHeader *packet = _packets.write_packet(_ba, nullptr, size);
		char *message = packet_data(packet);
		uint32_t opcode = h.opcode;
		if (c.fragment) {
			std::memcpy(message, packet_data(c.fragment), fragment_size);
			c.fragment->in_use = 0;
			c.fragment = nullptr;
			opcode = c.fragment_opcode;
		}
		c.input.peek(message + fragment_size, h.size);
		if (h.masked)
			websocket::mask(message + fragment_size, message + fragment_size, h.size, h.mask);
		consume_input(c, h.size);
		if (!h.fin) {
			c.fragment = packet;
			c.fragment_opcode = opcode;
			return true;
		}
		const WebSocketEventType type =
			opcode == websocket::TEXT ? WebSocketEventType::TEXT : WebSocketEventType::BINARY;
		_events.push_back(QueuedEvent{c.id, c.path, type, packet});
		return true;
	}

	// Control frames stand on their own, between the fragments of a message too.
	TempAllocator<1024> ta;
	Array<char> payload(ta);
	payload.resize(h.size);
	c.input.peek(payload.begin(), h.size);
	if (h.masked)
		websocket::mask(payload.begin(), payload.begin(), h.size, h.mask);
	switch (h.opcode) {
	case websocket::PONG: break;
	case websocket::CLOSE:
		send_frame(c.id, websocket::CLOSE, payload.begin(), h.size);
		set_state(c, FLUSH_AND_CLOSE);
		queue_event(c.id, c.path, WebSocketEventType::CLOSE, nullptr, 0);
		break;
	case websocket::PING: send_frame(c.id, websocket::PONG, payload.begin(), h.size); break;
	default: break;
	}
	consume_input(c, h.size);
	return true;
}

} // namespace web_server_internal

} // namespace gorvane
