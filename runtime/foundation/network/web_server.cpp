// The web server's public calls: a receive and a send over every client, the owner's events and
// answers, detach; the list of clients in the order of their ids. The other parts are in the files
// web_server_internal.h lists.

#include "foundation/network/web_server.h"

#include "foundation/collection/string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/utf8_text.h"
#include "foundation/network/web_server_internal.h"
#include "foundation/network/websocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gorvane {

const IdString64 all_requests_id = IdString64(uint64_t(0x130f0b57b180ac33ull));

namespace web_server_internal {

namespace {

// Connections the kernel holds before they are accepted: a crowd that reconnects fast does not fill
// the queue ahead of a tool before the next update takes them.
const int32_t BACKLOG = 128;
const uint64_t POOL_TRIM_AT_ONCE = 10485760;
const uint64_t POOL_TRIM_GRADUALLY = 1048576;
// Blocks given back per update: one munmap each, so a pool emptied at once would stall the loop.
const uint32_t POOL_TRIM_BATCH = 64;

// A peer closes on a text frame that is not UTF-8 (1007): a text that is not goes to `send` with what
// cannot be decoded replaced; false (nothing sent) when the frame needs no repair.
template <class Send> bool sent_repaired(uint32_t opcode, const void *data, uint32_t size, Send &&send)
{
	const char *text = static_cast<const char *>(data);
	if (opcode != websocket::TEXT || utf8_text::is_valid(text, size))
		return false;
	TempAllocator<1024> ta;
	StringStream repaired(ta);
	utf8_text::append_repaired(repaired, text, size);
	send(repaired.c_str(), repaired.size());
	return true;
}

} // namespace

WebServerImpl::WebServerImpl(PortRange r, IpAddress bind_address, const WebServerLimits &limits)
	: _allocator("web_server", memory_globals::default_allocator(), 1), _socket(SocketType::TCP),
	  _last_client_id(0), _clients(_allocator), _events(_allocator), _spare_frames(_allocator),
	  _max_message_size(limits.max_message_size), _limits(limits),
	  _max_output(
		  limits.max_output ? limits.max_output : 2 * uint64_t(limits.max_message_size) + INPUT_SLACK),
	  _newcomers(_allocator)
{
	_socket.set_mode_blocking(false);
	_socket.set_reuse_address(r.min == r.max);
	_socket.bind_in_range(r, bind_address);
	_socket.listen(BACKLOG);
	_ba.allocator = &memory_globals::page_allocator();
	_ba.block_size = uint32_t(std::max<uint64_t>(65536, memory_globals::page_allocator().page_size()));
}

WebServerImpl::~WebServerImpl()
{
	for (Client &c : _clients) {
		Socket s(c.socket);
		s.close();
		release_client(c);
	}
	_clients.resize(0);
	trim_stream();
	broadcast_queue::release(_stream, _allocator);
	_packets.release(_ba);
	_ba.shutdown();
	_events.set_capacity(0);
	for (SharedFrame *f : _spare_frames)
		_allocator.deallocate(f);
	_spare_frames.set_capacity(0);
	_clients.set_capacity(0);
	_newcomers.ids.set_capacity(0);
}

void WebServerImpl::release_client(Client &c)
{
	release_input(c);
	release_frames(c);
	if (c.request)
		c.request->in_use = 0;
	if (c.fragment)
		c.fragment->in_use = 0;
	c.request = nullptr;
	c.fragment = nullptr;
}

WebServer::Client *WebServerImpl::find(uint32_t id)
{
	// Clients stay in the order of their ids (each new one has the next id, and removals keep the
	// order): a frame for many clients finds each of them at once.
	uint32_t low = 0, high = _clients.size();
	while (low < high) {
		const uint32_t mid = low + (high - low) / 2;
		if (_clients[mid].id < id)
			low = mid + 1;
		else
			high = mid;
	}
	return low < _clients.size() && _clients[low].id == id ? &_clients[low] : nullptr;
}

void WebServerImpl::update()
{
	CriticalSectionHolder hold(_lock);
	receive();
	send();
	// Keep some blocks for the next burst, but not too many for long.
	_ba.trim(POOL_TRIM_AT_ONCE, POOL_TRIM_GRADUALLY, POOL_TRIM_BATCH);
}

void WebServerImpl::set_state(Client &c, uint32_t state)
{
	if (state != WEBSOCKET_OPEN)
		broadcast_queue::stop_listening(_stream, c.stream);
	c.state = state;
}

void WebServerImpl::drop(Client &c)
{
	if (c.state == WEBSOCKET_OPEN)
		queue_event(c.id, c.path, WebSocketEventType::ERROR, nullptr, 0);
	set_state(c, DROPPED);
	// Nothing of a dropped client is looked at again: its input goes back to the pool at once, and
	// the frames it held to the clients still taking them.
	release_input(c);
	release_frames(c);
}

void WebServerImpl::receive()
{
	CriticalSectionHolder hold(_lock);
	connection_admission::read(_hearing, now_seconds());
	// After a wait, the clients it found with nothing to read are not asked again: an update of a
	// crowd costs what its active clients send, not a read of every socket.
	const uint64_t waited = _waits != _waits_read ? _waits : 0;
	_waits_read = _waits;
	read_and_handle(waited, 0);
	// Room is made once what the held sent is handled: a tool that spoke as soon as its upgrade was
	// answered is heard, not taken for silent. Those let in are read at once.
	const uint32_t first_new = _last_client_id + 1;
	accept_making_room();
	read_and_handle(0, first_new);
	// Answered connections leave the newcomers' list.
	connection_admission::sweep(_newcomers, [this](uint32_t id) { return is_newcomer(id); });
}

void WebServerImpl::read_and_handle(uint64_t waited, uint32_t first_id)
{
	for (Client &c : _clients) {
		if (c.id >= first_id && wants_input(c) && (waited == 0 || c.quiet_in != waited))
			read_client(c);
	}
	const double now = now_seconds();
	for (Client &c : _clients) {
		if (c.id < first_id)
			continue;
		if (c.state == READING_REQUEST && c.input.size)
			handle_request(c);
		time_out_request(c, now);
		if (c.state == WEBSOCKET_OPEN && c.input.size)
			handle_frames(c);
		close_ended(c);
		give_back_idle_input(c);
	}
}

void WebServerImpl::queue_event(
	uint32_t client_id, IdString64 path, WebSocketEventType type, const char *data, uint32_t size)
{
	QueuedEvent e;
	e.client_id = client_id;
	e.path = path;
	e.event = type;
	e.packet = data ? _packets.write_packet(_ba, data, size) : nullptr;
	_events.push_back(e);
}

void WebServerImpl::send_frame(uint32_t client, uint32_t opcode, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	if (sent_repaired(
			opcode, data, size, [&](const char *text, uint32_t n) { send_frame(client, opcode, text, n); }))
		return;
	if (client != ALL_CLIENTS) {
		send_frame_to(&client, 1, opcode, data, size);
		return;
	}
	SharedFrame *frame = nullptr;
	for (Client &c : _clients) {
		if (c.state == WEBSOCKET_OPEN)
			queue_frame(c, frame, opcode, data, size);
	}
	if (_output_total > _limits.max_total_output)
		bound_total_output();
}

void WebServerImpl::send_frame_to(
	const uint32_t *clients, uint32_t count, uint32_t opcode, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	if (sent_repaired(opcode, data, size,
			[&](const char *text, uint32_t n) { send_frame_to(clients, count, opcode, text, n); }))
		return;
	SharedFrame *frame = nullptr;
	for (uint32_t i = 0; i < count; ++i) {
		Client *c = find(clients[i]);
		if (c && c->state == WEBSOCKET_OPEN)
			queue_frame(*c, frame, opcode, data, size);
	}
	if (_output_total > _limits.max_total_output)
		bound_total_output();
}

void WebServerImpl::websocket_listen(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (c && c->state == WEBSOCKET_OPEN)
		broadcast_queue::listen(_stream, c->stream);
}

void WebServerImpl::websocket_broadcast(bool binary, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	if (_stream.listeners == 0)
		return;
	const uint32_t opcode = binary ? websocket::BINARY : websocket::TEXT;
	if (sent_repaired(
			opcode, data, size, [&](const char *text, uint32_t n) { websocket_broadcast(binary, text, n); }))
		return;
	SharedFrame *f = make_frame(opcode, data, size);
	if (!f)
		return;
	f->refs = 1;
	if (!broadcast_queue::push(_stream, _allocator, f, now_seconds(), _output_total)) {
		let_go(f);
		return;
	}
	// Each listener's own bound is checked as it sends; the bound of all is kept at once.
	if (_output_total > _limits.max_total_output)
		bound_total_output();
}

void WebServerImpl::remove_finished()
{
	uint32_t kept = 0;
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client &c = _clients[i];
		if (c.state == DROPPED || (c.state == FLUSH_AND_CLOSE && !has_output(c))) {
			release_client(c);
			Socket s(c.socket);
			s.close();
			// A descriptor is free again: accepting need not wait out its back-off.
			_accept_after = 0;
			continue;
		}
		if (kept != i)
			std::memcpy(static_cast<void *>(&_clients[kept]), static_cast<const void *>(&c), sizeof(Client));
		++kept;
	}
	_clients.resize(kept);
}

void WebServerImpl::send()
{
	CriticalSectionHolder hold(_lock);
	ping_the_silent(hearing_time());
	const double now = now_seconds();
	for (Client &c : _clients) {
		if (c.state != DROPPED && has_output(c))
			flush(c);
		// Broadcast frames come to a listener without a look at each: its bound is kept here.
		if (c.state != DROPPED && held_for(c) > _max_output)
			drop(c);
		// What a client fails to take over time drops it, not the size of what waits for it.
		if (_limits.output_timeout > 0 && c.state != DROPPED && has_output(c) &&
			now - waiting_since(c) > double(_limits.output_timeout))
			drop(c);
	}
	remove_finished();
	trim_stream();
}

void WebServerImpl::send_in_turn()
{
	CriticalSectionHolder hold(_lock);
	const uint32_t n = std::min(_clients.size(), CLIENTS_IN_TURN);
	for (uint32_t looked = 0; looked < n; ++looked) {
		if (_turn >= _clients.size())
			_turn = 0;
		Client &c = _clients[_turn++];
		if (c.state != DROPPED && has_output(c))
			flush(c);
	}
}

void WebServerImpl::send_to(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (c && c->state != DROPPED && has_output(*c))
		flush(*c);
}

int32_t WebServerImpl::wait(float timeout)
{
	// Every client is watched: one entry each, for reading, writing or both.
	TempAllocator<4096> ta;
	Array<pollfd> fds(ta);
	Array<uint32_t> ids(ta);
	{
		CriticalSectionHolder hold(_lock);
		fds.reserve(_clients.size() + 1);
		ids.reserve(_clients.size());
		const double now = now_seconds();
		// While accepting backs off, a pending connection must not end the wait at once.
		if (now >= _accept_after)
			fds.push_back(pollfd{_socket._socket, POLLIN, 0});
		else
			timeout = std::min(timeout, float(_accept_after - now));
		for (Client &c : _clients) {
			// Frames already here, or a peer's end, wait for no socket: the next update has work at once.
			// A held client's frames wait for its release instead.
			if (((c.backlog && c.state == WEBSOCKET_OPEN) || c.ended) && !is_held(c))
				timeout = 0;
			short events = 0;
			if (wants_input(c))
				events |= POLLIN;
			if (c.state != DROPPED && has_output(c))
				events |= POLLOUT;
			if (events) {
				fds.push_back(pollfd{c.socket, events, 0});
				ids.push_back(c.id);
			}
		}
	}
	const int result = ::poll(fds.begin(), nfds_t(fds.size()), Socket::timeout_milliseconds(timeout));
	if (result < 0 && errno == EINTR)
		return 0;
	GV_ASSERT_MESSAGE(result >= 0, "Webserver socket select failed");
	note_quiet(fds.begin() + (fds.size() - ids.size()), ids.begin(), ids.size());
	return result;
}

void WebServerImpl::note_quiet(const pollfd *fds, const uint32_t *ids, uint32_t count)
{
	CriticalSectionHolder hold(_lock);
	++_waits;
	// Both are in the order of the ids; clients may have come and gone since.
	uint32_t i = 0;
	for (Client &c : _clients) {
		while (i < count && ids[i] < c.id)
			++i;
		if (i == count)
			break;
		if (ids[i] != c.id)
			continue;
		const short seen = fds[i].revents;
		if ((fds[i].events & POLLIN) && !(seen & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
			c.quiet_in = _waits;
	}
}

SocketAddress WebServerImpl::address()
{
	CriticalSectionHolder hold(_lock);
	return _socket.local_address();
}

uint32_t WebServerImpl::pending_output(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	uint64_t total = 0;
	for (Client &c : _clients) {
		if (client == ALL_CLIENTS || c.id == client)
			total += c.frames_waiting + broadcast_queue::waiting(_stream, c.stream);
	}
	return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

int32_t WebServerImpl::requests(PendingRequest *out, int32_t max)
{
	CriticalSectionHolder hold(_lock);
	int32_t n = 0;
	for (Client &c : _clients) {
		if (n >= max)
			break;
		if (c.state != RESPONSE_PENDING || !c.request)
			continue;
		out[n].client_id = c.id;
		out[n].path = packet_data(c.request);
		++n;
	}
	return n;
}

void WebServerImpl::respond(uint32_t client, const char *text)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (!c || c->state != RESPONSE_PENDING)
		return;
	if (c->request)
		c->request->in_use = 0;
	c->request = nullptr;
	SharedFrame *frame = nullptr;
	const uint32_t length = strlen32(text);
	queue_bytes(*c, frame, length, text, length, nullptr, 0);
	if (c->state != DROPPED)
		set_state(*c, FLUSH_AND_CLOSE);
}

void WebServerImpl::respond_html(uint32_t client, const char *body)
{
	CriticalSectionHolder hold(_lock);
	TempAllocator<1024> ta;
	StringStream s(ta);
	s << "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n" << body;
	respond(client, s.c_str());
}

int32_t WebServerImpl::websocket_events(
	uint32_t client, uint32_t type, IdString64 path, WebSocketEvent *out, int32_t max)
{
	CriticalSectionHolder hold(_lock);
	if (_events.empty())
		return 0;
	int32_t taken = 0;
	uint32_t kept = 0;
	for (uint32_t i = 0; i < _events.size(); ++i) {
		QueuedEvent &e = _events[i];
		const bool match = (client == ALL_CLIENTS || e.client_id == client) &&
			(type == ALL_CLIENTS || uint32_t(e.event) == type) && (path == all_requests_id || e.path == path);
		if (match && taken < max) {
			WebSocketEvent &o = out[taken++];
			o.client_id = e.client_id;
			o.path = e.path;
			o.event = e.event;
			o.data = e.packet ? packet_data(e.packet) : nullptr;
			o.size = e.packet ? e.packet->size : 0;
			if (e.packet)
				e.packet->in_use = 0;
			continue;
		}
		_events[kept++] = e;
	}
	_events.resize(kept);
	return taken;
}

void WebServerImpl::websocket_send_text(uint32_t client, const char *text)
{
	send_frame(client, websocket::TEXT, text, strlen32(text));
}

void WebServerImpl::websocket_send_text(uint32_t client, const char *text, uint32_t length)
{
	send_frame(client, websocket::TEXT, text, length);
}

void WebServerImpl::websocket_send_binary(uint32_t client, const void *data, uint32_t size)
{
	send_frame(client, websocket::BINARY, data, size);
}

void WebServerImpl::websocket_send(
	const uint32_t *clients, uint32_t count, bool binary, const void *data, uint32_t size)
{
	send_frame_to(clients, count, binary ? websocket::BINARY : websocket::TEXT, data, size);
}

void WebServerImpl::websocket_close(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	send_frame(client, websocket::CLOSE, nullptr, 0);
	for (Client &c : _clients) {
		if ((client == ALL_CLIENTS || c.id == client) && c.state == WEBSOCKET_OPEN) {
			set_state(c, WEBSOCKET_CLOSING);
			queue_event(c.id, c.path, WebSocketEventType::CLOSE, nullptr, 0);
		}
	}
}

void WebServerImpl::websocket_close(uint32_t client, uint16_t status, const char *reason)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (!c || c->state != WEBSOCKET_OPEN)
		return;
	// A control frame's payload: the status and at most 123 bytes of reason.
	uint8_t payload[125] = {uint8_t(status >> 8), uint8_t(status & 0xFF)};
	const uint32_t length = uint32_t(std::min<size_t>(std::strlen(reason), sizeof(payload) - 2));
	std::memcpy(payload + 2, reason, length);
	send_frame(c->id, websocket::CLOSE, payload, 2 + length);
	queue_event(c->id, c->path, WebSocketEventType::CLOSE, nullptr, 0);
	set_state(*c, FLUSH_AND_CLOSE);
	release_input(*c);
}

void WebServerImpl::extract_all(BlockChain &chain, Array<char> &out)
{
	out.resize(chain.size);
	chain.peek(out.begin(), chain.size);
	chain.release(_ba);
}

bool WebServerImpl::detach(uint32_t client, DetachedClient &out)
{
	CriticalSectionHolder hold(_lock);
	for (QueuedEvent *i = _events.begin(); i != _events.end(); ++i)
		GV_ASSERT_MESSAGE(i->event == WebSocketEventType::OPEN,
			"Calling detach is only allowed in response to an OPEN event");
	Client *c = find(client);
	if (!c)
		return false;
	out.socket = c->socket;
	_input_total -= c->input.size;
	extract_all(c->input, out.input);
	out.output.resize(0);
	// Its output in the order it would have gone out.
	while (OutputRef *r = next_output(*c)) {
		const uint32_t at = out.output.size();
		out.output.resize(at + r->frame->size - r->at);
		if (!r->block) {
			std::memcpy(out.output.begin() + at, r->frame->bytes() + r->at, r->frame->size - r->at);
		} else {
			uint32_t to = at;
			for (Block *b = r->block; b; b = b->next) {
				const uint32_t skip = b == r->block ? r->block_at : 0;
				const uint32_t n = b->end - b->start - skip;
				std::memcpy(out.output.begin() + to, reinterpret_cast<const char *>(b) + b->start + skip, n);
				to += n;
			}
		}
		finish_output(*c, *r);
	}
	release_client(*c);
	_clients.erase(c);
	return true;
}

} // namespace web_server_internal

using web_server_internal::WebServerImpl;

WebServer *WebServer::create(Allocator &a, PortRange r, IpAddress bind_address, uint32_t max_message_size)
{
	WebServerLimits limits;
	limits.max_message_size = max_message_size;
	return create(a, r, bind_address, limits);
}

WebServer *WebServer::create(Allocator &a, PortRange r, IpAddress bind_address, const WebServerLimits &limits)
{
	void *p = a.allocate(sizeof(WebServerImpl), 8);
	if (!p)
		return nullptr;
	return new (p) WebServerImpl(r, bind_address, limits);
}

void WebServer::destroy(Allocator &a, WebServer *s)
{
	if (!s)
		return;
	s->~WebServer();
	a.deallocate(s);
}

} // namespace gorvane
