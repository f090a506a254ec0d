#include "foundation/network/console_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/collection/id_string.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/error/crash_hooks.h"
#include "foundation/error/logging.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/thread/profiler.h"
#include "foundation/thread/thread_manager.h"
#include "utf8_text/character_cut.h"
#include "utf8_text/utf8_sequence.h"

namespace gorvane {

namespace {

std::atomic<ConsoleServer *> g_instance{nullptr};

constexpr double RELAY_RETRY_MIN = 0.5;
// Input storage a client keeps between peaks.
constexpr uint32_t INPUT_KEPT = ConsoleServer::INPUT_KEPT;
// A gap between two reads longer than this is the server's own (a slow update, a stalled host),
// not time a peer had to finish its frame in.
constexpr double SERVER_GAP = 0.1;
// The most of the spill given to one send call.
constexpr uint32_t SPILL_SEND = 1u << 20;
// Span slots a spill keeps once it is empty again.
constexpr uint32_t SPANS_KEPT = 64;

double now_seconds()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void sleep_ms(uint32_t ms)
{
	timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	while (nanosleep(&t, &t) != 0) {
	}
}

// The log object with its message cut to `sent` bytes (at a character's start) and a marker.
void cut_log_object(
	const DynamicConfigValue &object, uint32_t sent, Allocator &allocator, DynamicConfigValue &cut)
{
	cut.set_empty_object();
	const DynamicConfigValue::ObjectRecord &members = object.object();
	for (auto i = members.begin(); i != members.end(); ++i) {
		if (std::strcmp(i->key.c_str(), "message") != 0) {
			cut[i->key.c_str()] = i->value;
			continue;
		}
		const DynamicConfigValue::TextRecord &text = i->value.text_record();
		const uint32_t length = text.size() - 1;
		sent = utf8_text::cut_size(text.begin(), length, sent);
		char marker[96];
		const int n = std::snprintf(
			marker, sizeof marker, " [line cut: %u more bytes were not sent to the console]", length - sent);
		Array<char> line(allocator);
		line.resize(sent + uint32_t(n) + 1);
		std::memcpy(line.begin(), text.begin(), sent);
		std::memcpy(line.begin() + sent, marker, uint32_t(n) + 1);
		cut["message"].set_string(line.begin(), sent + uint32_t(n));
	}
}

void forward_log(DynamicConfigValue &object, Allocator &allocator)
{
	ConsoleServer *server = g_instance.load();
	if (!server)
		return;
	server->update_connections();
	if (server->connection_count() < 1)
		return;
	// A tool gets at most LOG_LINE_SENT of a line: one that large is cut, with a marker that says
	// so (consoles show lines; the whole went to the process's own log).
	const DynamicConfigValue &message = object["message"];
	if (!message.is_string() || message.text_record().size() - 1 <= ConsoleServer::LOG_LINE_SENT) {
		server->send_with_binary_data(object, nullptr, 0, 0, &allocator);
		return;
	}
	DynamicConfigValue cut(allocator);
	cut_log_object(object, ConsoleServer::LOG_LINE_SENT, allocator, cut);
	server->send_with_binary_data(cut, nullptr, 0, 0, &allocator);
}

bool crash_console_has_no_connections()
{
	ConsoleServer *server = g_instance.load();
	return !server || server->has_no_connections();
}

void crash_console_update_output(double seconds)
{
	if (ConsoleServer *server = g_instance.load())
		server->update_output(float(seconds));
}

const char HEX[] = "0123456789abcdef";

void append_bytes(Array<char> &out, const char *bytes, uint32_t n)
{
	const uint32_t at = out.size();
	out.resize(at + n);
	std::memcpy(out.begin() + at, bytes, n);
}

void append_hex_byte(Array<char> &out, const char *prefix, unsigned char c)
{
	append_bytes(out, prefix, uint32_t(std::strlen(prefix)));
	out.push_back(HEX[c >> 4]);
	out.push_back(HEX[c & 15]);
}

bool needs_repair(const char *text, uint32_t n)
{
	if (!utf8_text::is_valid(text, n))
		return true;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	for (uint32_t i = 0; i < n; ++i) {
		const unsigned char c = p[i];
		if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
			return true;
		if (c == 0xC2 && i + 1 < n && p[i + 1] < 0xA0)
			return true;
	}
	return false;
}

} // namespace

namespace console_server {

void escape_peer_text(const char *text, uint32_t n, Array<char> &out)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	for (uint32_t i = 0; i < n;) {
		const unsigned char c = p[i];
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			out.push_back(char(c));
			++i;
			continue;
		}
		const uint32_t sequence = c >= 0x80 ? utf8_text::sequence_size(p + i, n - i) : 0;
		// C1 controls (U+0080 to U+009F) are obeyed by terminals as ESC sequences are.
		if (sequence == 2 && c == 0xC2 && p[i + 1] < 0xA0) {
			append_hex_byte(out, "\\u00", p[i + 1]);
			i += 2;
			continue;
		}
		if (sequence) {
			append_bytes(out, text + i, sequence);
			i += sequence;
			continue;
		}
		if (c == '\\')
			append_bytes(out, "\\\\", 2);
		else
			append_hex_byte(out, "\\x", c);
		++i;
	}
}

void repair_peer_text(const char *text, uint32_t n, Array<char> &out)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	for (uint32_t i = 0; i < n;) {
		const unsigned char c = p[i];
		const uint32_t size = utf8_text::sequence_size(p + i, n - i);
		if (size == 0)
			append_bytes(out, utf8_text::REPLACEMENT, utf8_text::REPLACEMENT_SIZE);
		else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
			append_hex_byte(out, "\\x", c);
		else if (c == 0xC2 && p[i + 1] < 0xA0)
			append_hex_byte(out, "\\u00", p[i + 1]);
		else
			append_bytes(out, text + i, size);
		i += size ? size : 1;
	}
}

void repair_peer_strings(DynamicConfigValue &message)
{
	Allocator *allocator = message.allocator();
	if (message.is_string()) {
		const DynamicConfigValue::TextRecord &text = message.text_record();
		if (!needs_repair(text.begin(), text.size() - 1))
			return;
		// Room for the text and a few repairs at once (not grown in steps), then taken as it is.
		const uint32_t n = text.size() - 1;
		Array<char> repaired(*allocator);
		repaired.reserve(n + n / 8 + 16);
		repair_peer_text(text.begin(), n, repaired);
		message.take_string(repaired);
		return;
	}
	if (message.is_array()) {
		const uint32_t n = message.size();
		for (uint32_t i = 0; i < n; ++i)
			repair_peer_strings(message[i]);
		return;
	}
	if (!message.is_object())
		return;
	bool keys_need_repair = false;
	for (auto i = message.object().begin(); i != message.object().end(); ++i) {
		repair_peer_strings(i->value);
		keys_need_repair = keys_need_repair || needs_repair(i->key.c_str(), i->key.length());
	}
	if (!keys_need_repair)
		return;
	// Keys are the map's order: the object is made again.
	DynamicConfigValue fresh(*allocator);
	fresh.set_empty_object();
	for (auto i = message.object().begin(); i != message.object().end(); ++i) {
		Array<char> key(*allocator);
		repair_peer_text(i->key.c_str(), i->key.length(), key);
		key.push_back(0);
		fresh[key.begin()].take(i->value);
	}
	message.take(fresh);
}

} // namespace console_server

struct ConsoleServer::OutputBlock
{
	uint32_t size;
	uint32_t used;
	// Live spans of client spills in this block.
	uint32_t users;
	char *bytes() { return reinterpret_cast<char *>(this + 1); }
};

ConsoleServer::ConsoleServer(Allocator &allocator, const ConsoleServerSettings &settings)
	: _allocator(&allocator), _settings(settings), _clients(allocator), _clients_to_remove(allocator),
	  _receivers(allocator), _free_blocks(allocator), _parse_arena(allocator)
{
	_unheard_warnings.per_window = WARNINGS_PER_PEER;
	_peer_warnings.per_window = PEER_WARNINGS_PER_SECOND;
	_later_warnings.per_window = PEER_WARNINGS_PER_SECOND / 2;
	if (_settings.relay_mode) {
		_relay_next_try = now_seconds() + RELAY_RETRY_MIN;
		return;
	}
	_listen_socket = Socket(Socket::TCP);
	// The system's longest queue: a churn of connects does not fill it between two updates.
	if (!_listen_socket.listen(_settings.listen, SOMAXCONN)) {
		_listen_socket.close();
		return;
	}
	_listen_socket.set_mode_blocking(false);
}

ConsoleServer::~ConsoleServer()
{
	uninstall();
	for (Client *c : _clients)
		queue_removal(c);
	remove_clients();
	for (OutputBlock *b : _free_blocks)
		_allocator->deallocate(b);
	_free_blocks.set_capacity(0);
	if (_output_tail)
		_allocator->deallocate(_output_tail);
	_relay_pending.close();
	_listen_socket.close();
}

bool ConsoleServer::is_ready() const { return _settings.relay_mode || _listen_socket.is_valid(); }

bool ConsoleServer::instance_exists() { return g_instance.load() != nullptr; }

ConsoleServer *ConsoleServer::instance() { return g_instance.load(); }

void ConsoleServer::install()
{
	g_instance.store(this);
	logging::set_console_forwarder(forward_log);
	crash_hooks().console_has_no_connections = crash_console_has_no_connections;
	crash_hooks().console_update_output = crash_console_update_output;
}

void ConsoleServer::uninstall()
{
	ConsoleServer *self = this;
	if (!g_instance.compare_exchange_strong(self, nullptr))
		return;
	logging::set_console_forwarder(nullptr);
	crash_hooks().console_has_no_connections = nullptr;
	crash_hooks().console_update_output = nullptr;
}

void ConsoleServer::add_receiver(const char *type, ReceiverCallback callback, void *user)
{
	const uint64_t id = type && *type ? IdString64(type).id() : 0;
	CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::add_receiver");
	uint32_t at = 0;
	while (at < _receivers.size() && _receivers[at].id < id)
		++at;
	if (at < _receivers.size() && _receivers[at].id == id) {
		_receivers[at].receiver = {callback, user};
		return;
	}
	_receivers.push_back({id, {callback, user}});
	for (uint32_t i = _receivers.size() - 1; i > at; --i)
		std::swap(_receivers[i], _receivers[i - 1]);
}

namespace {

void write_warning(uint32_t level, const char *text, bool to_clients)
{
	if (to_clients) {
		logging::log_undecorated(level, "ConsoleServer", text);
		return;
	}
	LogStream stream(level);
	stream.write_line(level, "ConsoleServer", text);
}

} // namespace

void ConsoleServer::tell_dropped(WarningLimit &limit, double now, const char *about)
{
	if (const uint32_t dropped = warning_limit::take_dropped(limit, now)) {
		char line[160];
		std::snprintf(line, sizeof(line), "%u more warnings about %s were dropped", dropped, about);
		write_warning(LOG_WARNING, line, false);
	}
}

// A client's count is a line about the peers too: it takes from their limits, or, when they have
// no room, goes with the count of all. A client whose first warning waits tells it after that.
void ConsoleServer::tell_dropped(Client &c, double now, bool all)
{
	if (c.warnings._dropped == 0 || (c.first.holding() && !all))
		return;
	if (all)
		c.warnings._window_start = -1e300;
	if (now - c.warnings._window_start < c.warnings.window_seconds)
		return;
	tell_dropped(_later_warnings, now, "console clients");
	tell_dropped(_peer_warnings, now, "console clients");
	if (!warning_limit::has_room(_later_warnings, now) || !warning_limit::has_room(_peer_warnings, now)) {
		_later_warnings._dropped += warning_limit::take_dropped(c.warnings, now);
		return;
	}
	warning_limit::allow(_later_warnings, now);
	warning_limit::allow(_peer_warnings, now);
	char about[64];
	std::snprintf(about, sizeof(about), "console client %s", c.peer);
	tell_dropped(c.warnings, now, about);
}

void ConsoleServer::warn(uint32_t level, const char *text, bool to_clients)
{
	const double now = now_seconds();
	tell_dropped(_warnings, now, "console connections");
	if (warning_limit::allow(_warnings, now))
		write_warning(level, text, to_clients);
}

// Each limit a warning passes counts it (a warning dropped is counted once, where it was dropped).
// A client's first warning of its window is logged in the order the first warnings came: at once
// when none waits and the limit of all peers has room, else it waits with its client for the room
// (log_waiting_firsts), ahead of those that came after it. So a churn of new connections cannot
// crowd out a newcomer's warning; the later warnings of a window take at most half of the limit.
void ConsoleServer::warn_about(Client &c, uint32_t level, const char *text, bool to_clients)
{
	const double now = now_seconds();
	tell_dropped(c, now, false);
	// A client whose first warning waits has the rest counted: its lines stay in order.
	if (c.first.holding()) {
		++c.warnings._dropped;
		return;
	}
	const bool first = warning_limit::opens_window(c.warnings, now);
	if (!warning_limit::allow(c.warnings, now))
		return;
	tell_dropped(_peer_warnings, now, "console clients");
	if (!first) {
		if (!c.heard) {
			tell_dropped(_unheard_warnings, now, "console clients not heard from yet");
			if (!warning_limit::allow(_unheard_warnings, now))
				return;
		}
		tell_dropped(_later_warnings, now, "console clients");
		if (!warning_limit::allow(_later_warnings, now) || !warning_limit::allow(_peer_warnings, now))
			return;
	}
	TempAllocator<1024> ta;
	Array<char> line(ta);
	append_bytes(line, text, uint32_t(std::strlen(text)));
	const char from[] = " (console client ";
	append_bytes(line, from, sizeof(from) - 1);
	append_bytes(line, c.peer, uint32_t(std::strlen(c.peer)));
	line.push_back(')');
	line.push_back(0);
	if (first) {
		if (!peer_order::logs_at_once(_firsts, first_has_room(c, now))) {
			keep_first(c, level, line.begin(), to_clients);
			return;
		}
		take_first_room(c, now);
	}
	write_warning(level, line.begin(), to_clients);
}

// A first warning takes from the limit of all peers, and one of a client not heard from yet from
// the limit such clients share too.
bool ConsoleServer::first_has_room(const Client &c, double now)
{
	tell_dropped(_peer_warnings, now, "console clients");
	tell_dropped(_unheard_warnings, now, "console clients not heard from yet");
	return warning_limit::has_room(_peer_warnings, now) &&
		(c.heard || warning_limit::has_room(_unheard_warnings, now));
}

void ConsoleServer::take_first_room(const Client &c, double now)
{
	warning_limit::allow(_peer_warnings, now);
	if (!c.heard)
		warning_limit::allow(_unheard_warnings, now);
}

// The line is kept whole when it fits, else cut at a character's start.
void ConsoleServer::keep_first(Client &c, uint32_t level, const char *line, bool to_clients)
{
	peer_order::hold(_firsts, c.first, c.first_line, line);
	c.first_level = level;
	c.first_to_clients = to_clients;
}

// The first warnings that wait, oldest first, while their limits have room (a client heard from
// meanwhile no longer waits for the room of those not heard from).
void ConsoleServer::log_waiting_firsts(double now)
{
	peer_order::log_oldest_first(
		_firsts, _clients, [](Client *c) -> peer_order::HeldFirst & { return c->first; },
		[&](Client *c) { return first_has_room(*c, now); },
		[&](Client *c) {
			take_first_room(*c, now);
			write_warning(c->first_level, c->first_line, c->first_to_clients);
		});
}

// Said on this process's own log only: sending it to the other clients from here could reach
// this client's queue again.
void ConsoleServer::drop(Client &c, const char *why)
{
	if (queued(&c))
		return;
	c.reset = true;
	queue_removal(&c);
	warn_about(c, LOG_WARNING, why, false);
}

// A full table's place for a new connection, from the clients none of whose messages parsed: one
// whose peer has gone, else the one silent longest with nothing sent, else the one silent longest.
// A tool whose first message waits unread is not taken for silent while another can go. The system
// is asked only of a client with nothing unread here that was not seen sending before: under a
// churn of newcomers that send at once, a place costs no call for each client at each accept.
ConsoleServer::Client *ConsoleServer::place_to_give(bool &gone)
{
	Client *quiet = nullptr;
	Client *sent_some = nullptr;
	// The list is in the order the clients joined: the first found is the longest silent.
	for (Client *c : _clients) {
		if (queued(c) || c->heard)
			continue;
		const bool unread = c->input.size() != c->input_at;
		Socket::Waiting waiting = Socket::Waiting::BYTES;
		if (c->peer_closed) {
			waiting = Socket::Waiting::END;
		} else if (!unread && !c->seen_sending) {
			waiting = c->socket.waiting();
			c->seen_sending = waiting != Socket::Waiting::NOTHING;
		}
		if (waiting == Socket::Waiting::END && !unread) {
			gone = true;
			return c;
		}
		const bool sent = unread || waiting == Socket::Waiting::BYTES;
		Client *&first = sent ? sent_some : quiet;
		if (!first)
			first = c;
	}
	return quiet ? quiet : sent_some;
}

bool ConsoleServer::make_room()
{
	uint32_t live = 0;
	for (Client *c : _clients)
		live += queued(c) ? 0 : 1;
	if (live < _settings.max_clients)
		return true;
	if (_settings.relay_mode)
		return false;
	bool gone = false;
	Client *place = place_to_give(gone);
	if (!place)
		return false;
	if (gone)
		queue_removal(place);
	else
		drop(*place,
			"A console client sent no message that parsed and the table is full; it is closed for a new one");
	return true;
}

void ConsoleServer::add_client(Socket &&s, const SocketAddress &from)
{
	// A client whose place was taken goes at the end of the step: at most ACCEPTS_PER_UPDATE
	// beyond the table meanwhile.
	if (!make_room()) {
		s.close();
		char text[128];
		// The accepted address carries no port.
		std::snprintf(text, sizeof(text),
			"Console connection from %u.%u.%u.%u refused: %u clients are connected already",
			from.address >> 24, (from.address >> 16) & 255, (from.address >> 8) & 255, from.address & 255,
			_settings.max_clients);
		warn(LOG_WARNING, text, false);
		return;
	}
	s.set_mode_blocking(false);
	s.set_unsent_limit(CLIENT_UNSENT_LIMIT);
	// The accepted address carries no port: the peer's is asked of the socket.
	uint32_t port = from.port;
	sockaddr_in peer = {};
	socklen_t peer_size = sizeof(peer);
	if (::getpeername(s._socket, reinterpret_cast<sockaddr *>(&peer), &peer_size) == 0 &&
		peer.sin_family == AF_INET)
		port = ntohs(peer.sin_port);
	Client *c =
		make_object<Client>(*_allocator, *_allocator, static_cast<Socket &&>(s), _settings.client_ring_size);
	std::snprintf(c->peer, sizeof(c->peer), "%u.%u.%u.%u:%u", from.address >> 24, (from.address >> 16) & 255,
		(from.address >> 8) & 255, from.address & 255, port);
	c->warnings.per_window = WARNINGS_PER_PEER;
	c->connected_at = now_seconds();
	c->frame_started_at = c->connected_at;
	c->last_output_at = c->connected_at;
	peer_order::connected(c->order, ++_connections);
	_clients.push_back(c);
}

void ConsoleServer::add_relay_client(Socket &&s, double now)
{
	add_client(static_cast<Socket &&>(s), _settings.relay);
	_relay_open = _clients.size() != 0;
	_relay_opened_at = now;
}

// The next try waits the back-off, which doubles up to its most.
void ConsoleServer::back_off_relay(double now)
{
	_relay_next_try = now + _relay_backoff;
	_relay_backoff = std::min(_relay_backoff * 2, std::max(_settings.relay_retry_max, RELAY_RETRY_MIN));
}

// One connect stays under way across updates: a relay a few milliseconds away answers after
// several updates, not within one.
void ConsoleServer::connect_relay()
{
	const double now = now_seconds();
	if (_relay_pending.is_valid()) {
		const Socket::ConnectState state = _relay_pending.connect_state();
		if (state == Socket::CONNECT_DONE) {
			add_relay_client(static_cast<Socket &&>(_relay_pending), now);
			return;
		}
		if (state == Socket::CONNECT_PENDING && now - _relay_started < _settings.relay_connect_timeout)
			return;
		_relay_pending.close();
		back_off_relay(now);
		return;
	}
	if (_relay_open) {
		// The connection ended: one that ended soon after it opened waits its back-off, as a
		// failed connect does (a relay that accepts and closes is not asked again every update).
		_relay_open = false;
		if (now - _relay_opened_at >= RELAY_STEADY_SECONDS) {
			_relay_backoff = RELAY_RETRY_MIN;
			_relay_next_try = now + _relay_backoff;
		} else
			back_off_relay(now);
	}
	if (now < _relay_next_try)
		return;
	Socket s(Socket::TCP);
	s.set_mode_blocking(false);
	if (s.connect(_settings.relay)) {
		add_relay_client(static_cast<Socket &&>(s), now);
		return;
	}
	if (Socket::connect_in_progress()) {
		_relay_pending = static_cast<Socket &&>(s);
		_relay_started = now;
		return;
	}
	s.close();
	back_off_relay(now);
}

void ConsoleServer::update_connections()
{
	CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update_connections");
	if (_settings.relay_mode) {
		if (_clients.size() == 0)
			connect_relay();
		return;
	}
	if (!_listen_socket.is_valid())
		return;
	// Every pending connection (a bounded number): under a churn of connects a tool's waits no
	// longer than an update.
	for (uint32_t i = 0; i < ACCEPTS_PER_UPDATE; ++i) {
		Socket s;
		SocketAddress address;
		_listen_socket.accept(s, address);
		if (!s.is_valid())
			return;
		add_client(static_cast<Socket &&>(s), address);
	}
}

uint32_t ConsoleServer::connection_count()
{
	CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::connection_count");
	return _clients.size() + (_web_console ? _web_console->connection_count() : 0);
}

bool ConsoleServer::has_no_connections()
{
	CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::has_no_connections");
	return _clients.size() == 0 && (!_web_console || _web_console->has_no_connections());
}

bool ConsoleServer::queued(Client *c) const
{
	for (Client *q : _clients_to_remove)
		if (q == c)
			return true;
	return false;
}

void ConsoleServer::queue_removal(Client *c)
{
	if (!queued(c))
		_clients_to_remove.push_back(c);
}

namespace {

// Moves the unread input to the front, and gives back storage a peak left behind. Moving costs
// what is left: unless a read follows (`before_read`), it waits until as much was taken as is left,
// so a client holding many small frames is not moved again for every few taken.
void compact_input(ConsoleServer::Client &c, bool before_read)
{
	const uint32_t left = c.input.size() - c.input_at;
	if (c.input_at && (before_read || c.input_at >= left)) {
		std::memmove(c.input.begin(), c.input.begin() + c.input_at, left);
		c.input.resize(left);
		c.input_at = 0;
	}
	if (c.input.capacity() > INPUT_KEPT && c.input.size() < c.input.capacity() / 4)
		c.input.set_capacity(std::max(c.input.size(), INPUT_KEPT));
}

} // namespace

// One poll for every client: the reads and sends of the step go only to those it finds ready.
void ConsoleServer::poll_clients()
{
	TempAllocator<2048> ta;
	Array<pollfd> fds(ta);
	fds.resize(_clients.size());
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		const Client *c = _clients[i];
		const bool output_waits = c->output.ready_size() > 0 || c->spill_bytes > 0;
		fds[i].fd = c->socket._socket;
		fds[i].events = short((c->peer_closed ? 0 : POLLIN) | (output_waits ? POLLOUT : 0));
		fds[i].revents = 0;
	}
	if (fds.size() == 0)
		return;
	const int ready = ::poll(fds.begin(), nfds_t(fds.size()), 0);
	if (ready < 0) {
		// Nothing known (an interrupted poll): every client is tried, as before a first poll.
		for (Client *c : _clients)
			c->readable = c->writable = true;
		return;
	}
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		const short r = fds[i].revents;
		// An error or hang-up shows on the next recv or send.
		c->readable = (r & (POLLIN | POLLERR | POLLHUP)) != 0;
		c->writable = (r & (POLLOUT | POLLERR | POLLHUP)) != 0;
	}
}

namespace {

uint32_t held_input(const ConsoleServer::Client &c) { return c.input.size() - c.input_at; }

} // namespace

// When all clients together hold the total, the one holding most of a frame under way is read on,
// so its frame can complete; the others are read while they hold little.
ConsoleServer::ReadPass ConsoleServer::start_read_pass()
{
	ReadPass pass;
	pass.now = now_seconds();
	pass.since_last = _last_read_at > 0 ? pass.now - _last_read_at : 0;
	_last_read_at = pass.now;
	uint64_t total = 0;
	for (Client *c : _clients) {
		const uint32_t held = held_input(*c);
		total += held;
		console_frame::View frame;
		if (!queued(c) && !c->peer_closed && held > 0 &&
			console_frame::decode(c->input.begin() + c->input_at, held, _settings.max_frame, frame) ==
				console_frame::INCOMPLETE &&
			(!pass.hog || held > held_input(*pass.hog)))
			pass.hog = c;
	}
	pass.full = total >= _settings.max_total_input;
	return pass;
}

// Past the update's input budget a client waits for the next update, where it is read first; one
// that holds nothing is still read a little, so a tool's command is heard.
ConsoleServer::ReadShare ConsoleServer::read_share(ReadPass &pass, uint32_t i, const Client &c, uint32_t held)
{
	ReadShare share{_settings.read_budget, false};
	if (pass.taken >= _settings.update_input_budget) {
		if (!pass.cursor_set)
			_read_cursor = i;
		pass.cursor_set = true;
		if (held > 0)
			share.held_back = true;
		else
			share.limit = READ_PAST_BUDGET;
		return share;
	}
	if (pass.full && &c != pass.hog) {
		if (held >= INPUT_KEPT)
			share.held_back = true;
		else
			share.limit = std::min(share.limit, INPUT_KEPT - held);
	}
	share.limit = uint32_t(std::min<uint64_t>(share.limit, _settings.update_input_budget - pass.taken));
	return share;
}

// Moves the start of the client's frame under way past time that was none of the peer's; false
// (and the client dropped) when the peer took too long to complete it.
bool ConsoleServer::frame_in_time(Client &c, const ReadPass &pass, const ReadShare &share,
	console_frame::Status status, const char *front, uint32_t held)
{
	if (held == 0 || status == console_frame::FRAME) {
		c.frame_started_at = pass.now;
		return true;
	}
	// Time the server held it back is none of the peer's.
	if (share.held_back) {
		c.frame_started_at += pass.since_last;
		return true;
	}
	if (pass.since_last > SERVER_GAP)
		c.frame_started_at += pass.since_last - SERVER_GAP;
	if (pass.now - c.frame_started_at <= _settings.frame_timeout +
			double(console_frame::declared_size(front, held)) / _settings.frame_min_rate)
		return true;
	drop(c, "A console client did not complete its frame in time; it is dropped");
	return false;
}

// A bounded read per update: one busy client cannot hold up the others, nor all together the
// update. What the input storage grows by counts as read. Returns the bytes read.
uint32_t ConsoleServer::receive(Client &c, ReadPass &pass, uint32_t limit)
{
	char buffer[2048];
	// What the system held of it is read now: it is asked anew.
	c.seen_sending = false;
	const bool spent = pass.taken >= _settings.update_input_budget;
	uint32_t capacity = c.input.capacity();
	compact_input(c, true);
	if (c.input.capacity() != capacity)
		pass.taken += capacity = c.input.capacity();
	uint32_t taken = 0;
	while (taken < limit && (spent || pass.taken < _settings.update_input_budget)) {
		const int32_t n = c.socket.recv(buffer, int32_t(std::min<uint32_t>(sizeof(buffer), limit - taken)));
		if (n > 0) {
			append_bytes(c.input, buffer, uint32_t(n));
			taken += uint32_t(n);
			pass.taken += uint32_t(n);
			if (c.input.capacity() != capacity)
				pass.taken += capacity = c.input.capacity();
			continue;
		}
		// The frames it sent before closing are still handled; then it goes.
		if (n == 0) {
			c.peer_closed = true;
			peer_order::disconnected(c.order);
		} else if (!Socket::would_block())
			queue_removal(&c);
		break;
	}
	return taken;
}

void ConsoleServer::read_client(ReadPass &pass, uint32_t i)
{
	Client *c = _clients[i];
	if (queued(c) || c->peer_closed)
		return;
	const uint32_t held = held_input(*c);
	const char *front = c->input.begin() + c->input_at;
	console_frame::View frame;
	const console_frame::Status status = console_frame::decode(front, held, _settings.max_frame, frame);
	// A bad header drops the client when its turn comes.
	if (status == console_frame::BAD)
		return;
	// Whole frames wait for their turns before more is read: TCP holds the rest back, and the frame
	// after them is timed from when it may be read again (waiting for a turn is none of the peer's
	// time).
	if (status == console_frame::FRAME && held >= _settings.read_budget) {
		c->frame_started_at = pass.now;
		return;
	}
	const ReadShare share = read_share(pass, i, *c, held);
	if (!frame_in_time(*c, pass, share, status, front, held))
		return;
	if (share.held_back || !c->readable)
		return;
	c->readable = false;
	const uint32_t taken = receive(*c, pass, share.limit);
	if (taken >= _settings.read_budget && pass.now - _last_flood_warning > 1.0) {
		_last_flood_warning = pass.now;
		logging::log_undecorated(LOG_WARNING, "ConsoleServer",
			"A console client sends faster than it is read; its input waits for the next update");
	}
}

void ConsoleServer::read_clients()
{
	ReadPass pass = start_read_pass();
	// By index, in turns from the first client the budget held back last time: a log line written
	// here may reach update_connections, which appends clients (read from the next update). The
	// walk goes on from where it began when the budget notes where the next one begins.
	const uint32_t count = _clients.size();
	const uint32_t first = _read_cursor;
	for (uint32_t k = 0; k < count; ++k)
		read_client(pass, (first + k) % count);
}

void ConsoleServer::hand_over_http_clients()
{
	bool handed = false;
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		if (queued(c) || c->framed || c->input.size() < 4 || std::memcmp(c->input.begin(), "GET ", 4) != 0)
			continue;
		if (!_web_console) {
			queue_removal(c);
			continue;
		}
		_web_console->take_connection(c->socket.release(), c->input.begin(), c->input.size());
		queue_removal(c);
		handed = true;
	}
	if (handed) {
		remove_clients();
		_web_console->connections_taken();
	}
}

void ConsoleServer::report_bad_message(Client &c, const char *error)
{
	TempAllocator<2048> ta;
	Array<char> text(ta);
	const char prefix[] = "Error parsing console message: ";
	append_bytes(text, prefix, sizeof(prefix) - 1);
	console_server::escape_peer_text(error, uint32_t(std::strlen(error)), text);
	text.push_back(0);
	warn_about(c, LOG_ERROR, text.begin(), true);
	if (++c.bad_messages >= _settings.max_bad_messages)
		queue_removal(&c);
}

// The client whose message is next (under the lock), with its frame and where the message starts
// on the scale of the order every console server shares (peer_order/message_order.h); null when
// none has a whole frame. Clients with a bad frame or closed with none whole go on the way.
ConsoleServer::Client *ConsoleServer::next_sender(console_frame::View &frame, uint64_t &start)
{
	_order.budget = {_settings.parse_budget, _settings.max_messages_per_update};
	peer_order::Choice<Client *> choice(_order);
	// By index: a warning that goes to the clients reaches update_connections, which appends clients.
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		console_frame::View view;
		const console_frame::Status status = queued(c)
			? console_frame::INCOMPLETE
			: console_frame::decode(
				  c->input.begin() + c->input_at, c->input.size() - c->input_at, _settings.max_frame, view);
		if (status == console_frame::INCOMPLETE) {
			if (c->peer_closed)
				queue_removal(c);
			continue;
		}
		if (status == console_frame::BAD) {
			// Limited: a peer that connects again and again cannot flood the log.
			warn_about(*c, LOG_ERROR, "Console client sent a malformed frame; dropped", false);
			c->reset = true;
			queue_removal(c);
			continue;
		}
		choice.offer(c, c->order, view.frame_size);
	}
	if (!choice.found())
		return nullptr;
	// Decoded again: which peer the choice takes is known once every peer was offered.
	// Nothing in between changes its input: a whole frame is there.
	Client *c = choice.peer();
	if (console_frame::decode(c->input.begin() + c->input_at, c->input.size() - c->input_at,
			_settings.max_frame, frame) != console_frame::FRAME)
		return nullptr;
	start = choice.start();
	return c;
}

// Cuts and parses the next message (into a nil value), from the client next_sender() chooses.
// Under the lock.
ConsoleServer::Taken ConsoleServer::take_message(DynamicConfigValue &message, uint64_t &parsed)
{
	for (;;) {
		console_frame::View frame;
		uint64_t start = 0;
		Client *c = next_sender(frame, start);
		if (!c)
			return NONE_LEFT;
		// What this update may still take; a message that passes it (and not the whole budget) waits
		// for the next update, whose first choice is made anew in the same turn.
		const uint64_t rest = parsed < _settings.parse_budget ? _settings.parse_budget - parsed : 0;
		_parse_arena.limit(rest);
		const char *error = nullptr;
		const Parsed result = parse_message(frame.text, frame.text_size, message, error);
		const uint64_t cost = _parse_arena.taken();
		parsed += cost;
		_parse_arena.limit(MessageArena::UNLIMITED);
		if (result == SPENT && rest < _settings.parse_budget) {
			message.set_nil();
			_parse_arena.release(_settings.parse_budget);
			return WAITS;
		}
		if (result == PARSED)
			peer_order::taken(_order, c->order, start, std::max<uint64_t>(cost, frame.frame_size));
		else
			peer_order::refused(
				_order, c->order, start, std::max<uint64_t>(cost, frame.frame_size), frame.frame_size);
		c->input_at += uint32_t(frame.frame_size);
		c->framed = true;
		if (result != PARSED) {
			// Its values go at once: none is in use.
			message.set_nil();
			_parse_arena.release(_settings.parse_budget);
			report_bad_message(*c, error);
			continue;
		}
		// Only a run of bad messages drops the client.
		c->bad_messages = 0;
		c->heard = true;
		if (frame.data && frame.text_size) {
			if (message.is_nil())
				message.set_empty_object();
			if (message.is_object())
				message["binary-data"].set_data(frame.data, frame.data_size);
		}
		return TAKEN;
	}
}

// The parse and the repair of its texts, within the arena's limit.
ConsoleServer::Parsed ConsoleServer::parse_message(
	const char *text, uint32_t size, DynamicConfigValue &message, const char *&error)
{
	try {
		error = parse_simplified_json({text, size}, message, _parse_arena);
		if (error)
			return REFUSED;
		console_server::repair_peer_strings(message);
	} catch (const MessageArena::Spent &) {
		error = "the message is too large to parse";
		return SPENT;
	}
	return PARSED;
}

void ConsoleServer::dispatch(DynamicConfigValue &message)
{
	GV_ASSERT_TEXT(_is_sorted, "gorvane::SortMap::find", "_is_sorted", "SortMap not sorted");
	if (message.is_object()) {
		DynamicConfigValue &type = message["type"];
		if (type.is_string()) {
			const uint64_t id = IdString64(type.to_string_unsafe()).id();
			const ReceiverEntry *begin = _receivers.begin();
			const ReceiverEntry *end = _receivers.end();
			const ReceiverEntry *found =
				std::lower_bound(begin, end, id, [](const ReceiverEntry &e, uint64_t k) { return e.id < k; });
			if (found != end && found->id == id && found->receiver.callback) {
				found->receiver.callback(found->receiver.user, message);
				return;
			}
		}
	}
	if (_receivers.size() > 0 && _receivers[0].id == 0 && _receivers[0].receiver.callback)
		_receivers[0].receiver.callback(_receivers[0].receiver.user, message);
}

// Sends what the client's output holds, ring first, then the spill, until the socket would block;
// true when nothing is left. Never waits.
bool ConsoleServer::send_output(Client &c)
{
	while (c.output.ready_size() > 0) {
		const char *bytes;
		const uint32_t n = c.output.peek(bytes);
		if (!c.writable)
			return false;
		const int32_t sent = c.socket.send(bytes, int32_t(n));
		if (sent <= 0) {
			c.writable = false;
			if (sent < 0 && !Socket::would_block())
				queue_removal(&c);
			return false;
		}
		// A short send: the socket is full until the next poll says otherwise.
		c.writable = uint32_t(sent) == n;
		c.output.read(uint32_t(sent));
		c.last_output_at = now_seconds();
	}
	while (c.spill_first < c.spill.size()) {
		Span &span = c.spill[c.spill_first];
		const uint32_t n = std::min(span.end - span.begin, SPILL_SEND);
		if (!c.writable)
			return false;
		const int32_t sent = c.socket.send(span.block->bytes() + span.begin, int32_t(n));
		if (sent <= 0) {
			c.writable = false;
			if (sent < 0 && !Socket::would_block())
				queue_removal(&c);
			return false;
		}
		c.writable = uint32_t(sent) == n;
		span.begin += uint32_t(sent);
		c.spill_bytes -= uint32_t(sent);
		c.last_output_at = now_seconds();
		if (span.begin == span.end) {
			release_output(span.block);
			++c.spill_first;
		}
	}
	clear_spill(c);
	return true;
}

bool ConsoleServer::flush_clients()
{
	bool nothing_left = true;
	const double now = now_seconds();
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		if (queued(c))
			continue;
		if (c->failed) {
			queue_removal(c);
			continue;
		}
		if (send_output(*c) || queued(c))
			continue;
		if (now - c->last_output_at > _settings.send_timeout) {
			char text[128];
			std::snprintf(text, sizeof(text),
				"A console client took no messages for %.1f seconds; it is dropped", _settings.send_timeout);
			drop(*c, text);
			continue;
		}
		// What it failed to take in time: output that waited past the grace (the spill is in order).
		uint64_t overdue = 0;
		for (uint32_t s = c->spill_first; s < c->spill.size(); ++s) {
			const Span &span = c->spill[s];
			if (now - span.queued_at <= _settings.output_grace)
				break;
			overdue += span.end - span.begin;
		}
		if (overdue > _settings.max_output) {
			char text[160];
			std::snprintf(text, sizeof(text),
				"A console client does not read its messages (%llu bytes waited more than %.1f seconds); it "
				"is dropped",
				static_cast<unsigned long long>(overdue), _settings.output_grace);
			drop(*c, text);
			continue;
		}
		nothing_left = false;
	}
	return nothing_left;
}

void ConsoleServer::remove_clients()
{
	for (Client *c : _clients_to_remove) {
		for (uint32_t i = 0; i < _clients.size(); ++i) {
			if (_clients[i] != c)
				continue;
			for (uint32_t j = i + 1; j < _clients.size(); ++j)
				_clients[j - 1] = _clients[j];
			_clients.pop_back();
			// A first warning that still waits is counted with the client's: it waits with its client
			// only, so that clients that leave cannot crowd out those that stay.
			if (c->first.holding()) {
				peer_order::let_go(_firsts, c->first);
				++c->warnings._dropped;
			}
			tell_dropped(*c, now_seconds(), true);
			clear_spill(*c);
			if (c->reset)
				c->socket.close_with_reset();
			else
				c->socket.close();
			delete_object(*_allocator, c);
			break;
		}
	}
	_clients_to_remove.clear();
}

void ConsoleServer::update()
{
	{
		CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update");
		update_connections();
		poll_clients();
		read_clients();
		hand_over_http_clients();
		flush_clients();
		remove_clients();
	}
	// One message at a time, dispatched and let go before the next is parsed: its values go at
	// once with the arena's memory, whose blocks stay for the next.
	// Bounded by messages and by time (receivers' time included): a flood of small frames cannot
	// hold the host's update.
	const double start = now_seconds();
	uint64_t parsed = 0;
	for (uint32_t taken = 0; taken < _settings.max_messages_per_update; ++taken) {
		if (taken > 0 && now_seconds() - start >= _settings.update_seconds)
			break;
		DynamicConfigValue message(_parse_arena);
		{
			CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update");
			if (take_message(message, parsed) != TAKEN)
				break;
		}
		dispatch(message);
		message.set_nil();
		_parse_arena.release(_settings.parse_budget);
	}
	const double now = now_seconds();
	if (parsed > 0)
		_parsed_at = now;
	else if (now - _parsed_at > PARSE_IDLE_SECONDS)
		_parse_arena.release(PARSE_KEPT);
	{
		CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update");
		for (Client *c : _clients) {
			compact_input(*c, false);
			tell_dropped(*c, now, false);
		}
		log_waiting_firsts(now);
		tell_dropped(_unheard_warnings, now, "console clients not heard from yet");
		tell_dropped(_later_warnings, now, "console clients");
		tell_dropped(_peer_warnings, now, "console clients");
		tell_dropped(_warnings, now, "console connections");
		remove_clients();
	}
	if (_web_console)
		_web_console->update();
}

// Under the lock: the bytes appended to the tail block, or to a new one when they do not fit.
ConsoleServer::Span ConsoleServer::keep_output(const char *bytes, uint32_t n)
{
	OutputBlock *tail = _output_tail;
	// A block no spill points into is empty, whatever was written to it.
	if (tail && tail->users == 0)
		tail->used = 0;
	if (!tail || tail->size - tail->used < n) {
		OutputBlock *block = nullptr;
		if (n <= OUTPUT_BLOCK_SIZE && _free_blocks.size() != 0) {
			block = _free_blocks.back();
			_free_blocks.pop_back();
		} else {
			const uint32_t capacity = std::max(n, OUTPUT_BLOCK_SIZE);
			block = static_cast<OutputBlock *>(_allocator->allocate(sizeof(OutputBlock) + capacity, 8));
			block->size = capacity;
		}
		block->used = 0;
		block->users = 0;
		_output_tail = block;
		// The old tail goes now when no spill points into it, else with its last span.
		if (tail && tail->users == 0) {
			++tail->users;
			release_output(tail);
		}
		tail = block;
	}
	const Span span = {tail, tail->used, tail->used + n, 0};
	std::memcpy(tail->bytes() + tail->used, bytes, n);
	tail->used += n;
	return span;
}

// Under the lock: one span of the block is gone. A block nothing points into any more (and not
// the tail) is kept for later when it has the common size, else given back.
void ConsoleServer::release_output(OutputBlock *block)
{
	if (--block->users != 0 || block == _output_tail)
		return;
	if (block->size == OUTPUT_BLOCK_SIZE && _free_blocks.size() < MAX_FREE_BLOCKS)
		_free_blocks.push_back(block);
	else
		_allocator->deallocate(block);
}

// Under the lock: the client's spill lets go of its blocks.
void ConsoleServer::clear_spill(Client &c)
{
	for (uint32_t i = c.spill_first; i < c.spill.size(); ++i)
		release_output(c.spill[i].block);
	c.spill.clear();
	c.spill_first = 0;
	c.spill_bytes = 0;
	if (c.spill.capacity() > SPANS_KEPT)
		c.spill.set_capacity(SPANS_KEPT);
}

void ConsoleServer::write_to_client(Client &c, const char *bytes, uint32_t n, int32_t mode, Span &shared)
{
	if (!bytes || n == 0 || queued(&c) || c.failed)
		return;
	const bool spilling = c.spill_bytes > 0;
	// A long frame is kept once for all clients, not copied to every ring (in the dropping mode the
	// ring is all there is).
	const bool to_ring = n <= RING_FRAME_MOST || mode == 2;
	if (!spilling && to_ring && c.output.can_fit(n)) {
		if (c.output.ready_size() == 0)
			c.last_output_at = now_seconds();
		c.output.write(bytes, n);
		return;
	}
	if (mode == 2) {
		c.failed = true;
		return;
	}
	// What the peer has taken meanwhile makes room first (without waiting).
	if (send_output(c) && to_ring && c.output.can_fit(n)) {
		c.last_output_at = now_seconds();
		c.output.write(bytes, n);
		return;
	}
	if (queued(&c))
		return;
	const uint64_t waiting = uint64_t(c.output.ready_size()) + c.spill_bytes;
	if (waiting > 0 && waiting + n > _settings.max_output_held) {
		c.failed = true;
		char text[128];
		std::snprintf(text, sizeof(text),
			"A console client does not read its messages (%llu bytes wait for it); it is dropped",
			static_cast<unsigned long long>(waiting));
		drop(c, text);
		return;
	}
	const double now = now_seconds();
	if (waiting == 0)
		c.last_output_at = now;
	if (!shared.block)
		shared = keep_output(bytes, n);
	// Bytes that follow the client's last span in its block lengthen that span, when queued about
	// the same time (a span's bytes count as old as its first).
	Span *last = c.spill.size() > c.spill_first ? &c.spill.back() : nullptr;
	if (last && last->block == shared.block && last->end == shared.begin && now - last->queued_at < 0.01) {
		last->end = shared.end;
	} else {
		Span span = shared;
		span.queued_at = now;
		c.spill.push_back(span);
		++shared.block->users;
	}
	c.spill_bytes += n;
}

void ConsoleServer::send_with_binary_data(
	const DynamicConfigValue &message, const void *data, uint32_t size, int32_t mode, Allocator *allocator)
{
	if (_web_console)
		_web_console->send(message, data, size, mode == 1, 0xffffffffu);
	CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::send_with_binary_data");
	if (_clients.size() == 0)
		return;
	Allocator *frame_allocator = mode == 2 ? threads::frame_thread_allocator() : nullptr;
	TempPoolAllocator scratch(frame_allocator ? *frame_allocator : *_allocator);
	Array<char> frame(allocator ? *allocator : static_cast<Allocator &>(scratch));
	console_frame::encode(message, data, size, frame);
	Span shared = {};
	for (uint32_t i = 0; i < _clients.size(); ++i)
		write_to_client(*_clients[i], frame.begin(), frame.size(), mode, shared);
}

void ConsoleServer::update_output(float seconds)
{
	if (_web_console)
		_web_console->flush();
	const double start = now_seconds();
	while (now_seconds() - start < double(seconds))
		sleep_ms(10);
	// Bounded: a client that never reads cannot hold the caller for ever.
	const double limit = start + double(seconds) + 5.0;
	while (true) {
		{
			CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update_output");
			update_connections();
			poll_clients();
			read_clients();
			hand_over_http_clients();
			if (flush_clients())
				return;
		}
		if (now_seconds() > limit)
			return;
		sleep_ms(10);
	}
}

void ConsoleServer::wait_for_connection(float seconds)
{
	if (!(seconds > 0) || _settings.relay_mode)
		return;
	const double start = now_seconds();
	double waited = 0;
	while (has_no_connections() && waited < double(seconds)) {
		update();
		sleep_ms(1);
		waited = now_seconds() - start;
	}
	char text[96];
	std::snprintf(text, sizeof(text), "Waited %f seconds for a console connection", waited);
	logging::info_undecorated("ConsoleServer", text);
}

} // namespace gorvane
