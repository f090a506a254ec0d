// Accepting connections and making room: a receive() takes a few connections and, past the
// ceiling, drops the one connection_admission chooses for each, or refuses the newcomer when every
// connection held is live; accept_connections() takes one only below the ceiling and answers a few
// newcomers in turn. A house half full pings its silent clients, so that a tool that only reads is
// heard from by its pong.

#include "foundation/network/web_server_internal.h"

#include "foundation/network/websocket.h"

namespace gorvane {

namespace web_server_internal {

namespace {

// Connections a receive() accepts, each past the ceiling taking the place of one held or refused.
const uint32_t ACCEPTED_A_CALL = WebServer::CLIENTS_IN_TURN;
// A house at least half full pings an open client silent for PING_AFTER, and one never heard from
// at once: a tool that only reads is heard from by its pong well within LIVE_SECONDS.
using connection_admission::PING_AFTER;

// The answer to a newcomer when every connection held is live.
const char FULL_HOUSE[] =
	"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
	"Full house: every connection held was heard from in the last few seconds. "
	"Try again later.\n";

void refuse(Socket &s)
{
	s.set_mode_blocking(false);
	// What of its request came is read first: a socket closed with bytes unread ends in a reset,
	// which can take the answer with it.
	char request[1024];
	for (int i = 0; i < 4 && s.recv(request, sizeof(request)) == int32_t(sizeof(request)); ++i) {
	}
	// The answer fits a new socket's buffer; a peer already gone is closed all the same.
	s.send(FULL_HOUSE, sizeof(FULL_HOUSE) - 1);
	s.close();
}

} // namespace

bool WebServerImpl::take_connection(Socket &s, SocketAddress &from, double now)
{
	if (now < _accept_after)
		return false;
	_socket.accept(s, from);
	if (s.is_valid())
		return true;
	// Out of descriptors (or memory) the connection stays queued and the listening socket
	// readable: accepting again at once would only spin.
	const int32_t e = Socket::last_error();
	if (e == socket_error::WOULDBLOCK || e == socket_error::CONNABORTED)
		return false;
	_accept_after = now + _limits.accept_backoff;
	// Out of descriptors the house is full whatever its ceiling, and makes room as a full one does
	// when a connection waits (the kernel says it has no descriptor before it looks for one). The
	// leaver's descriptor is free once send() closes it, which ends the back-off.
	if (e == socket_error::MFILE && Socket::select(1, &_socket, 0, nullptr, 0.0f) > 0)
		make_room(hearing_time());
	return false;
}

void WebServerImpl::admit(Socket &s, double now)
{
	s.set_mode_blocking(false);
	Client c;
	std::memset(static_cast<void *>(&c), 0, sizeof(c));
	c.id = ++_last_client_id;
	c.state = READING_REQUEST;
	c.socket = s.release();
	c.accepted_at = now;
	c.took_at = now;
	c.presence = connection_admission::arrived(hearing_time());
	_clients.push_back(c);
	connection_admission::add(_newcomers, c.id);
}

void WebServerImpl::accept_making_room()
{
	const double now = now_seconds();
	// Connections dropped here still count until send() removes them.
	uint32_t made_room = 0;
	for (uint32_t accepted = 0; accepted < ACCEPTED_A_CALL; ++accepted) {
		Socket s;
		SocketAddress from;
		if (!take_connection(s, from, now))
			return;
		if (_clients.size() - made_room >= _limits.max_connections) {
			if (!make_room(hearing_time())) {
				refuse(s);
				continue;
			}
			++made_room;
		}
		admit(s, now);
	}
}

void WebServerImpl::accept_within_ceiling()
{
	if (_clients.size() >= _limits.max_connections)
		return;
	const double now = now_seconds();
	Socket s;
	SocketAddress from;
	if (take_connection(s, from, now))
		admit(s, now);
}

bool WebServerImpl::make_room(double now)
{
	const uint32_t leaver = connection_admission::choose_leaver(
		_clients.size(), now, [this](uint32_t i) -> const Presence & { return _clients[i].presence; },
		[this](uint32_t i) { return _clients[i].state != DROPPED && !is_unread_for_its_hold(_clients[i]); });
	if (leaver == _clients.size())
		return false;
	drop(_clients[leaver]);
	return true;
}

void WebServerImpl::ping_the_silent(double now)
{
	if (2 * uint64_t(_clients.size()) < uint64_t(_limits.max_connections))
		return;
	// One frame for all of them.
	SharedFrame *ping = nullptr;
	for (Client &c : _clients) {
		const bool quiet = !c.presence.heard || now - c.presence.heard_at >= PING_AFTER;
		if (c.state != WEBSOCKET_OPEN || !quiet || now - c.pinged_at < PING_AFTER)
			continue;
		c.pinged_at = now;
		queue_frame(c, ping, websocket::PING, nullptr, 0);
	}
}

bool WebServerImpl::is_newcomer(uint32_t id)
{
	const Client *c = find(id);
	return c && c->state == READING_REQUEST;
}

void WebServerImpl::accept_connections()
{
	CriticalSectionHolder hold(_lock);
	accept_within_ceiling();
	// A few newcomers a call, in turn: a crowd of connections that never finish their requests
	// cannot make each call read them all.
	for (uint32_t looked = 0; looked < CLIENTS_IN_TURN; ++looked) {
		const uint32_t id =
			connection_admission::next_in_turn(_newcomers, [this](uint32_t i) { return is_newcomer(i); });
		if (!id)
			return;
		answer_newcomer(*find(id));
	}
}

void WebServerImpl::answer_newcomer(Client &c)
{
	read_client(c);
	if (c.state == READING_REQUEST && c.input.size)
		handle_request(c);
	give_back_idle_input(c);
	if (c.state != DROPPED && has_output(c))
		flush(c);
}

} // namespace web_server_internal

} // namespace gorvane
