#include "foundation/network/console_server.h"

#include "foundation/collection/array.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/assert.h"
#include "foundation/error/logging.h"
#include "foundation/io/clock.h"
#include "foundation/io/queue.h"
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/rewind_arena.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/console_message.h"
#include "foundation/network/html_text.h"
#include "foundation/network/platform.h"
#include "foundation/network/reading_rate.h"
#include "foundation/network/unread_bound.h"
#include "foundation/network/web_server.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/collection_tools.h"
#include "peer_order/message_order.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace gorvane {

namespace {

const uint32_t NO_CLIENT = 0xFFFFFFFFu;
const int BATCH = 128;
// How long flush may go on sending after its time before it gives up on clients
// that do not read.
const double FLUSH_OVERTIME = 1.0;
const char *const SYSTEM = "ConsoleServer";

// What the console receives are commands and scripts: a few mebibytes are plenty, and the server
// holds no more than a handful of such messages at once over all clients.
WebServerLimits console_limits(uint32_t max_connections = ConsoleServer::DEFAULT_MAX_CONNECTIONS)
{
	WebServerLimits limits;
	limits.max_connections = max_connections;
	limits.max_message_size = 4u * 1024 * 1024;
	limits.max_total_input = 32ull * 1024 * 1024;
	limits.max_messages_per_update = 64;
	// A tool that reads is not dropped for a few large lines at once: what drops it is taking none of
	// its output for ten seconds. The bytes are a bound of memory (every line is held once for all
	// tools).
	limits.max_output = 64ull * 1024 * 1024;
	limits.max_total_output = 128ull * 1024 * 1024;
	limits.output_timeout = 10.0f;
	return limits;
}

// The largest frame written: twice the largest message.
uint32_t largest_frame() { return 2 * console_limits().max_message_size; }

// Bytes of messages a peer may have waiting to be read: its largest message twice over. A tool
// whose messages wait their turn behind others' holds far less, and a peer that sends faster than
// the console reads is held before it comes near (peer_hold_bytes); past it a message is refused.
uint64_t peer_unread_limit() { return 2ull * console_limits().max_message_size; }
// Bytes of a peer's messages waiting from which it is held at the web server: half its largest
// message. What the web server hands over of a peer in one update is at most what it buffers of it,
// the largest message and a little, so a held peer stays below peer_unread_limit: it is held, never
// refused, for sending fast. Far above what a tool's few messages hold between two updates.
uint64_t peer_hold_bytes() { return console_limits().max_message_size / 2; }
// What a peer that gives way at the bound of all peers is closed with: a server's temporary
// condition (RFC 6455's registry, "Try Again Later").
const uint16_t TOO_MUCH_UNREAD_INPUT = 1013;
// Messages of all peers one update reads at most (the rest wait their turn in the next): what the
// order charges a cheap message is this share of an update, so an update stops there as it stops
// at UPDATE_BUDGET.
const uint32_t MESSAGES_PER_UPDATE = 64;
// Warnings about peers' messages all peers together may have logged a second.
const uint32_t ALL_PEER_WARNINGS_PER_SECOND = 64;
// The messages' memory: blocks of 1 MiB, of which it keeps what one message may take between
// updates, and one once no message has come for a second.
const uint64_t MESSAGE_BLOCK = 1u << 20;
const uint64_t MESSAGE_MEMORY_KEPT = console_message::MESSAGE_BUDGET + (4u << 20);
const uint64_t MESSAGE_MEMORY_IDLE_KEPT = MESSAGE_BLOCK;
const double MESSAGE_MEMORY_IDLE_SECONDS = 1.0;
// What an update may spend handing messages on, counted from when its reading is done, before it
// leaves the rest of the queue to the next: receivers that do much with each message (log it, answer
// it) cannot make one update long, and an update whose reading took long still hands on what it
// read. No message is read while any waits to be handed on.
const double DISPATCH_SECONDS = 0.1;

// The platform name this build reports in "binary_file_data" messages.
const char *build_platform_name() { return platform_name(7); }

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The console's own path "/" (made once: making an id also records its text).
IdString64 root_path()
{
	static const IdString64 root("/");
	return root;
}

bool is_console_path(IdString64 path) { return path == IdString64() || path == root_path(); }

class ConsoleServerImpl final : public ConsoleServer
{
public:
	ConsoleServerImpl(PortRange range, IpAddress bind, uint32_t max_connections, uint64_t unread_limit)
		: _allocator("console_server", memory_globals::default_allocator(), 1), _kept_memory(_allocator),
		  _unread_limit(unread_limit), _peers(_allocator), _receivers(_allocator), _http_hooks(_allocator),
		  _websocket_hooks(_allocator), _clients(_allocator), _messages(_allocator)
	{
		_web_server = WebServer::create(_allocator, range, bind, console_limits(max_connections));
		_memory = new_object<MessageMemory>(_allocator, _allocator);
		_clock.lap();
	}

	~ConsoleServerImpl() override
	{
		WebServer::destroy(_allocator, _web_server);
		// Messages still queued were never dispatched, and frames still waiting never read.
		for (uint32_t i = 0; i < _messages.size(); ++i)
			free_message(_messages[i]);
		for (Peer *peer : _peers)
			forget_peer(peer);
		for (MessageMemory *kept : _kept_memory)
			delete_object(_allocator, kept);
		delete_object(_allocator, _memory);
	}

	SocketAddress address() override { return _web_server->address(); }

	void send(DynamicConfigValue &message, int client) override
	{
		send_message(message, nullptr, 0, false, client);
	}

	void send_with_binary_data(const char *file_name, const void *data, uint32_t len, int client) override
	{
		GV_ASSERT(file_name != nullptr);
		GV_ASSERT(file_name[0] != '\0');
		GV_ASSERT(data != nullptr);
		GV_ASSERT(len != 0);
		TempAllocator<256> ta;
		DynamicConfigValue message(ta);
		message["type"] = "binary_file_data";
		message["file_name"] = file_name;
		message["platform"] = build_platform_name();
		send_message(message, data, len, false, client);
	}

	void send_raw(const char *text, uint32_t text_length, const void *data, uint32_t data_length, bool pump,
		int client) override
	{
		CriticalSectionHolder hold(_connection_lock);
		if (_clients.empty())
			return;
		TempAllocator<256> ta;
		StringStream frame(ta);
		frame.push(text, text_length);
		if (data_length > 0) {
			frame << '\0';
			frame.push(data, data_length);
		}
		queue_for_clients(frame, data_length > 0 ? FrameKind::BINARY : FrameKind::TEXT, client);
		if (pump)
			push_to_clients(client);
	}

	void send_message(
		DynamicConfigValue &message, const void *data, uint32_t length, bool pump, int client) override
	{
		CriticalSectionHolder hold(_connection_lock);
		if (_clients.empty())
			return;
		TempAllocator<256> ta;
		StringStream frame(ta);
		frame._data.reserve(length + 1024);
		// A frame no client can hold would only get every client it goes to dropped: it is not
		// written further, nor sent.
		if (!console_message::write_frame(message, data, length, frame, largest_frame()))
			return;
		queue_for_clients(frame, length > 0 ? FrameKind::BINARY : FrameKind::TEXT, client);
		if (pump)
			push_to_clients(client);
	}

	void send_and_pump(DynamicConfigValue &message, int client) override
	{
		accept_clients();
		send_message(message, nullptr, 0, false, client);
		// A few clients a call: a crowd gets the rest from the update, so a line costs the same
		// however many listen.
		_web_server->send_in_turn();
	}

	void flush(float seconds) override
	{
		Clock lap;
		lap.lap();
		double elapsed = 0;
		_web_server->send();
		while (elapsed < seconds || _web_server->pending_output(ALL_CLIENTS) > 0) {
			if (elapsed >= seconds + FLUSH_OVERTIME)
				return;
			sleep_seconds(0.010);
			elapsed += lap.lap();
			_web_server->send();
		}
	}

	uint32_t client_count() override
	{
		CriticalSectionHolder hold(_connection_lock);
		return _clients.size();
	}

	bool has_no_clients() override { return client_count() == 0; }

	void wait_for_connection(float seconds) override
	{
		if (seconds <= 0)
			return;
		Clock lap;
		lap.lap();
		double elapsed = 0;
		while (elapsed < seconds && has_no_clients()) {
			accept_clients();
			elapsed += lap.lap();
			sleep_seconds(0.001);
		}
		logging::info(SYSTEM,
			error::format("Waited %f seconds -- %s", elapsed,
				has_no_clients() ? "no connection established" : "made a connection"));
	}

	WebServer *web_server() override { return _web_server; }

	void update_and_dispatch() override
	{
		CriticalSectionHolder hold(_listener_lock);
		update();
		dispatch_queue(false, seconds());
	}

	int wait(float seconds) override
	{
		CriticalSectionHolder hold(_listener_lock);
		// Messages waiting for their turn wait for no socket: the next update has work at once.
		return _web_server->wait(_unread_peers || !queue_empty() ? 0.0f : seconds);
	}

	bool update_and_dispatch_until_reboot() override
	{
		CriticalSectionHolder hold(_listener_lock);
		update();
		return dispatch_queue(true, seconds());
	}

	void hook_receiver(const char *type, void *user_data, ReceiverCallback callback) override
	{
		CriticalSectionHolder hold(_listener_lock);
		const IdString64 key(type);
		if (_receivers.has(key))
			error::report_assert(__LINE__, __FILE__, "!l.vars.receivers.has(IdString64::generate(type))",
				error::format("Receiver already hooked `%s`", type));
		_receivers.insert(key, Receiver{callback, user_data});
		_receivers.sort();
	}

	void unhook_receiver(const char *type) override
	{
		CriticalSectionHolder hold(_listener_lock);
		const IdString64 key(type);
		if (_receivers.has(key))
			_receivers.remove(key);
	}

	void hook_http(void *user_data, const char *prefix, HttpCallback callback) override
	{
		GV_ASSERT(strlen(prefix) < HTTP_REQUEST_PREFIX_MAX_LENGTH);
		CriticalSectionHolder hold(_listener_lock);
		HttpHook hook;
		std::memset(&hook, 0, sizeof hook);
		hook.callback = callback;
		hook.user_data = user_data;
		std::strcpy(hook.prefix, prefix);
		_http_hooks.push_back(hook);
	}

	void unhook_http(void *user_data) override
	{
		CriticalSectionHolder hold(_listener_lock);
		remove_hooks(_http_hooks, user_data);
	}

	void hook_websocket(void *user_data, IdString64 path, WebSocketCallback callback) override
	{
		CriticalSectionHolder hold(_listener_lock);
		_websocket_hooks.push_back(WebSocketHook{callback, user_data, path});
	}

	void unhook_websocket(void *user_data) override
	{
		CriticalSectionHolder hold(_listener_lock);
		remove_hooks(_websocket_hooks, user_data);
	}

	void inject_message(uint32_t client, DynamicConfigValue &message) override
	{
		CriticalSectionHolder hold(_listener_lock);
		dispatch(client, message, Buffer());
	}

	uint32_t current_client() override
	{
		CriticalSectionHolder hold(_listener_lock);
		return _current_client;
	}

private:
	template <class Hook> static void remove_hooks(Array<Hook> &hooks, void *user_data)
	{
		for (uint32_t i = 0; i < hooks.size();) {
			if (hooks[i].user_data == user_data)
				swap_erase(hooks, i);
			else
				++i;
		}
	}

	// Any thread. Excludes update without a lock: it raises the count first and
	// then gives way when an update runs, while update lowers the flag first and
	// then waits for the count. It reads no peer's frames: a log call while a receiver handles a
	// message would otherwise take in the next ones outside every bound of an update.
	void accept_clients()
	{
		++_accepting;
		if (!_could_accept_clients) {
			--_accepting;
			return;
		}
		_web_server->accept_connections();
		WebSocketEvent events[BATCH];
		int n;
		do {
			n = _web_server->websocket_events(
				ALL_CLIENTS, uint32_t(WebSocketEventType::OPEN), IdString64(), events, BATCH);
			n += _web_server->websocket_events(
				ALL_CLIENTS, uint32_t(WebSocketEventType::OPEN), root_path(), events + n, BATCH - n);
			CriticalSectionHolder hold(_connection_lock);
			for (int i = 0; i < n; ++i)
				add_client(events[i].client_id);
		} while (n == BATCH);
		--_accepting;
	}

	// The caller holds the listener lock.
	void update()
	{
		const bool could = _could_accept_clients.exchange(false);
		if (!could)
			error::report_assert(__LINE__, __FILE__, "could_accept_clients", "Assertion failed");
		while (_accepting.load() != 0)
			std::this_thread::yield();
		_web_server->update();
		answer_requests();
		handle_events();
		if (_unread_peers != 0) {
			// A reboot command still queued holds the reading back: what comes after it waits.
			if (queue_empty()) {
				reuse_message_memory();
				read_messages();
			}
			keep_unread();
			_read_at = seconds();
		} else if (seconds() - _read_at >= MESSAGE_MEMORY_IDLE_SECONDS && queue_empty() &&
			_memory->arena.live() == 0) {
			_memory->arena.rewind();
			_memory->arena.trim(MESSAGE_MEMORY_IDLE_KEPT);
		}
		hold_or_release();
		free_kept_memory();
		const double now = seconds();
		for (Peer *peer : _peers)
			peer->warnings.report_dropped(now, peer->id, &_all_warnings);
		forget_closed_peers();
		log_held_warnings(now);
		_all_warnings.report_unsaid(now);
		_could_accept_clients = true;
	}

	void answer_requests()
	{
		PendingRequest requests[BATCH];
		int n;
		do {
			n = _web_server->requests(requests, BATCH);
			for (int i = 0; i < n; ++i)
				answer_request(requests[i]);
		} while (n == BATCH);
	}

	void answer_request(const PendingRequest &request)
	{
		TempAllocator<1024> ta;
		Array<HttpHook> matching(ta);
		for (const HttpHook &hook : _http_hooks) {
			if (string::begins_with(request.path, hook.prefix))
				matching.push_back(hook);
		}
		for (const HttpHook &hook : matching)
			hook.callback(hook.user_data, request, *_web_server);
		if (!matching.empty())
			return;
		StringStream page(ta);
		page << "<h1>No HTTP hook responds at `";
		append_html_escaped(page, request.path);
		page << "`.</h1>";
		_web_server->respond_html(request.client_id, page.c_str());
	}

	void handle_events()
	{
		WebSocketEvent events[BATCH];
		int n;
		do {
			n = _web_server->websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, events, BATCH);
			for (int i = 0; i < n; ++i)
				handle_event(events[i]);
		} while (n == BATCH);
	}

	void handle_event(const WebSocketEvent &event)
	{
		bool handled = false;
		if (is_console_path(event.path)) {
			handled = true;
			handle_console_event(event);
		}
		TempAllocator<1024> ta;
		Array<WebSocketHook> matching(ta);
		for (const WebSocketHook &hook : _websocket_hooks) {
			if (hook.path == event.path)
				matching.push_back(hook);
		}
		for (const WebSocketHook &hook : matching) {
			hook.callback(hook.user_data, event, *_web_server);
			handled = true;
		}
		if (handled)
			return;
		_web_server->websocket_send_text(event.client_id,
			error::format("\"Web socket interface not implemented `%s`\"", event.path.to_string()));
		_web_server->websocket_close(event.client_id);
	}

	void handle_console_event(const WebSocketEvent &event)
	{
		switch (event.event) {
		case WebSocketEventType::OPEN: {
			CriticalSectionHolder hold(_connection_lock);
			add_client(event.client_id);
			break;
		}
		case WebSocketEventType::TEXT:
		case WebSocketEventType::BINARY:
			add_frame(peer(event.client_id),
				Frame{const_cast<char *>(event.data), event.size, event.event == WebSocketEventType::BINARY,
					false});
			break;
		case WebSocketEventType::CLOSE:
		case WebSocketEventType::ERROR: {
			// What it sent before it closed is still read; then it goes.
			if (Peer *p = find_peer(event.client_id)) {
				p->closed = true;
				peer_order::disconnected(p->order);
			}
			CriticalSectionHolder hold(_connection_lock);
			const uint32_t i = client_index(event.client_id);
			if (i < _clients.size() && _clients[i] == event.client_id)
				_clients.erase(_clients.begin() + i);
			break;
		}
		default: break;
		}
	}

	// The peer's frames in order, from the oldest; those read in this update are still the web
	// server's, the ones kept for a later update are copies of the console's own.
	struct Frame
	{
		char *bytes;
		uint32_t size;
		bool binary;
		bool owned;
	};
	struct Peer
	{
		// The web server's ids grow with the order clients connect in.
		Peer(uint32_t id, Allocator &a) : id(id), frames(a) { peer_order::connected(order, id); }
		uint32_t id;
		// Frames [first, size) wait to be read.
		Array<Frame> frames;
		uint32_t first = 0;
		// Bytes of its frames the console keeps.
		uint64_t unread = 0;
		// Its place in the order of the peers' messages.
		peer_order::Standing order;
		bool closed = false;
		// The web server decodes none of its frames for now: it has an update's worth waiting.
		bool held = false;
		// A peer's refusals are limited on their own: another's flood does not hide them.
		console_message::PeerWarnings warnings;

		bool waiting() const { return first < frames.size(); }
		Frame &oldest() { return frames[first]; }
	};

	// The index of the first peer whose id is id or above (peers are in the order of their ids).
	uint32_t peer_index(uint32_t id) const
	{
		uint32_t low = 0, high = _peers.size();
		while (low < high) {
			const uint32_t mid = low + (high - low) / 2;
			if (_peers[mid]->id < id)
				low = mid + 1;
			else
				high = mid;
		}
		return low;
	}

	Peer *find_peer(uint32_t id) const
	{
		const uint32_t i = peer_index(id);
		return i < _peers.size() && _peers[i]->id == id ? _peers[i] : nullptr;
	}

	Peer &peer(uint32_t id)
	{
		const uint32_t i = peer_index(id);
		if (i < _peers.size() && _peers[i]->id == id)
			return *_peers[i];
		Peer *p = new_object<Peer>(_allocator, id, _allocator);
		_peers.push_back(p);
		for (uint32_t j = _peers.size() - 1; j > i; --j)
			_peers[j] = _peers[j - 1];
		_peers[i] = p;
		return *p;
	}

	void add_frame(Peer &p, const Frame &frame)
	{
		if (!p.waiting()) {
			p.frames.resize(0);
			p.first = 0;
			++_unread_peers;
		}
		p.frames.push_back(frame);
	}

	void drop_oldest(Peer &p)
	{
		const Frame frame = p.oldest();
		if (frame.owned) {
			p.unread -= frame.size;
			_unread -= frame.size;
			_allocator.deallocate(frame.bytes);
		}
		if (++p.first == p.frames.size())
			--_unread_peers;
	}

	void forget_peer(Peer *p)
	{
		while (p->waiting())
			drop_oldest(*p);
		console_message::forget_held(p->warnings, _all_warnings);
		p->warnings.report_all_dropped(p->id, &_all_warnings, seconds());
		delete_object(_allocator, p);
	}

	// First warnings held for want of room go out as room comes, the oldest held first.
	void log_held_warnings(double now)
	{
		console_message::log_held(
			_all_warnings, _peers, [](Peer *p) -> console_message::PeerWarnings & { return p->warnings; },
			now);
	}

	void forget_closed_peers()
	{
		uint32_t kept = 0;
		for (uint32_t i = 0; i < _peers.size(); ++i) {
			Peer *p = _peers[i];
			if (p->closed && !p->waiting())
				forget_peer(p);
			else
				_peers[kept++] = p;
		}
		_peers.resize(kept);
	}

	// Messages are read in the order every console server shares (peer_order/message_order.h), until
	// every message is read, the update's allowance is spent or MESSAGES_PER_UPDATE are read: an
	// update's worth is UPDATE_BUDGET and MESSAGES_PER_UPDATE messages, a message is charged what its
	// reading took as a share of it, and at least a MESSAGES_PER_UPDATE-th, so cheap messages are not
	// free and a costly one is not owed millions of them. The turns alternate between the message expected to end first and
	// the one that starts first; one whose reading the allowance's rest cut short waits, and the
	// next update chooses anew in the same turn, with the whole allowance. No peer is refused for
	// what the others sent.
	void read_messages()
	{
		uint64_t used = 0;
		for (uint32_t taken = 0;
			 taken < MESSAGES_PER_UPDATE && used < console_message::UPDATE_BUDGET && _unread_peers != 0;
			 ++taken) {
			peer_order::Choice<Peer *> choice(_order);
			for (Peer *p : _peers) {
				if (p->waiting())
					choice.offer(p, p->order, p->oldest().size);
			}
			if (!choice.found() || !read_oldest(*choice.peer(), choice.start(), used))
				return;
		}
	}

	// Reads the peer's oldest frame within what is left of the update's allowance, which it takes
	// from; false when that was not enough (the frame stays). A message that parses is queued, one
	// that does not or passes its own budget is refused and its memory given back at once. Read
	// outside the connection lock: a refusal logs a warning, and logging sends under the log lock,
	// which other threads hold while they take the connection lock.
	bool read_oldest(Peer &p, uint64_t start, uint64_t &used)
	{
		const Frame frame = p.oldest();
		const uint64_t left = console_message::UPDATE_BUDGET - used;
		QueuedMessage *m = new_object<QueuedMessage>(_allocator, p.id, _memory->budget);
		console_message::Reading reading;
		reading.client = p.id;
		reading.limit = &p.warnings;
		reading.all = &_all_warnings;
		const double began = seconds();
		reading.now = began;
		reading.allocator = &_memory->budget;
		reading.budget = left < console_message::MESSAGE_BUDGET ? left : console_message::MESSAGE_BUDGET;
		// Counted from nothing, also for a frame refused before its parse.
		_memory->budget.start(reading.budget);
		bool read = false;
		if (!frame.binary) {
			read = console_message::read_text(frame.bytes, frame.size, m->message, &reading);
		} else {
			Buffer binary;
			read = console_message::read_binary(frame.bytes, frame.size, m->message, &binary, &reading);
			if (read && binary.len > 0)
				m->binary = buffer::copy(_allocator, binary);
		}
		const double took = seconds() - began;
		// A refused or cut parse cost its time all the same.
		const uint64_t cost = _memory->budget.taken() + frame.size;
		used = reading.deferred || cost >= left ? console_message::UPDATE_BUDGET : used + cost;
		if (reading.deferred) {
			free_message(m);
			return false;
		}
		drop_oldest(p);
		if (!read) {
			// Its reading stopped at the fault: the time it took is charged, at what messages read
			// whole cost a second, when that is more.
			const uint64_t by_time = reading_rate::cost_of(_rate, took, console_message::UPDATE_BUDGET);
			peer_order::refused(_order, p.order, start, by_time > cost ? by_time : cost, frame.size);
			free_message(m);
			return true;
		}
		reading_rate::note(_rate, cost, took);
		peer_order::taken(_order, p.order, start, cost);
		CriticalSectionHolder hold(_connection_lock);
		_messages.push_back(m);
		return true;
	}

	// Frames still waiting are the web server's until its next update: the console keeps copies,
	// within what a peer and all peers may hold. A peer that gives up gives up all it holds.
	void keep_unread()
	{
		for (Peer *p : _peers) {
			for (uint32_t i = p->first; i < p->frames.size(); ++i) {
				Frame &frame = p->frames[i];
				if (frame.owned)
					continue;
				// Null: the peer gave up all it holds, this frame's place too.
				char *copy = keep_frame(*p, frame);
				if (!copy)
					break;
				frame.bytes = copy;
				frame.owned = true;
			}
			move_to_front(*p);
		}
	}

	// A peer with an update's worth of messages waiting (MESSAGES_PER_UPDATE of them, or
	// peer_hold_bytes) is held at the web server until fewer wait: none of its frames is decoded
	// meanwhile, and it waits on its own socket. So a flooder costs an update no more than it can be
	// served, and a busy tool still has more waiting than an update reads of it.
	void hold_or_release()
	{
		for (Peer *p : _peers) {
			const bool enough =
				p->frames.size() - p->first >= MESSAGES_PER_UPDATE || p->unread >= peer_hold_bytes();
			if (enough == p->held)
				continue;
			p->held = enough;
			if (enough)
				_web_server->websocket_hold(p->id);
			else
				_web_server->websocket_release(p->id);
		}
	}

	// A copy of the frame's bytes, or null when its peer gave up all it holds and was closed: it
	// holds its own limit already, or it is the one to give way (unread_bound.h) when together the
	// peers would pass theirs. Another peer giving way gives up all it holds and is closed too.
	char *keep_frame(Peer &p, const Frame &frame)
	{
		if (p.unread + frame.size > peer_unread_limit())
			return give_up(p, frame.size);
		while (_unread + frame.size > _unread_limit) {
			Peer *most = &p;
			const uint64_t kept = next_kept(p);
			unread_bound::Holder most_holds{
				p.id, p.unread + frame.size, kept ? kept : frame.size, frame.size, p.closed};
			for (Peer *q : _peers) {
				const unread_bound::Holder holds{q->id, q->unread, next_kept(*q), 0, q->closed};
				if (q != &p && q->unread != 0 && unread_bound::gives_up_before(holds, most_holds)) {
					most = q;
					most_holds = holds;
				}
			}
			if (most == &p)
				return give_up(p, frame.size);
			give_up(*most, 0);
		}
		char *copy = static_cast<char *>(_allocator.allocate(frame.size ? frame.size : 1, 4));
		if (!copy)
			return give_up(p, frame.size);
		std::memcpy(copy, frame.bytes, frame.size);
		p.unread += frame.size;
		_unread += frame.size;
		return copy;
	}

	// Bytes of the oldest of the peer's frames the console keeps (0: none).
	static uint64_t next_kept(const Peer &p)
	{
		for (uint32_t i = p.first; i < p.frames.size(); ++i) {
			if (p.frames[i].owned)
				return p.frames[i].size;
		}
		return 0;
	}

	// The peer gives up every message of its that waits (and `arriving` bytes of one coming) and
	// is closed with a status that says why: what it sent later is never read without what it sent
	// before. Those read already came before. Returns null, the frame it brought.
	char *give_up(Peer &p, uint64_t arriving)
	{
		console_message::Reading reading;
		reading.client = p.id;
		reading.limit = &p.warnings;
		reading.all = &_all_warnings;
		reading.now = seconds();
		console_message::refuse(
			error::format("closed for too much unread input: it held %llu bytes of messages "
						  "not yet read, and %llu came",
				static_cast<unsigned long long>(p.unread), static_cast<unsigned long long>(arriving)),
			&reading);
		const bool was_waiting = p.waiting();
		for (uint32_t i = p.first; i < p.frames.size(); ++i) {
			if (p.frames[i].owned)
				_allocator.deallocate(p.frames[i].bytes);
		}
		_unread -= p.unread;
		p.unread = 0;
		p.frames.resize(0);
		p.first = 0;
		if (was_waiting)
			--_unread_peers;
		if (!p.closed) {
			p.closed = true;
			peer_order::disconnected(p.order);
			_web_server->websocket_close(p.id, TOO_MUCH_UNREAD_INPUT, "too much unread input");
		}
		return nullptr;
	}

	bool queue_empty()
	{
		CriticalSectionHolder hold(_connection_lock);
		return _messages.empty();
	}

	// Every tree of the last update's messages is gone: their memory is read into again. A receiver
	// that kept something of a message (a copy made from it takes its allocator) keeps that memory
	// whole until it lets go; the next messages take memory of their own meanwhile.
	void reuse_message_memory()
	{
		if (_memory->arena.live() == 0) {
			_memory->arena.rewind();
			_memory->arena.trim(MESSAGE_MEMORY_KEPT);
			return;
		}
		logging::warning(
			SYSTEM, "A console receiver kept a message past its call; its memory stays until it is freed");
		_kept_memory.push_back(_memory);
		_memory = new_object<MessageMemory>(_allocator, _allocator);
	}

	void free_kept_memory()
	{
		uint32_t kept = 0;
		for (MessageMemory *m : _kept_memory) {
			if (m->arena.live() == 0)
				delete_object(_allocator, m);
			else
				_kept_memory[kept++] = m;
		}
		_kept_memory.resize(kept);
	}

	// The waiting frames move to the front, so a peer that always has some waiting does not keep
	// the read ones.
	void move_to_front(Peer &p)
	{
		if (p.first == 0)
			return;
		uint32_t kept = 0;
		for (uint32_t i = p.first; i < p.frames.size(); ++i)
			p.frames[kept++] = p.frames[i];
		p.frames.resize(kept);
		p.first = 0;
	}

	// Takes the oldest message off the queue; null when the queue is empty or
	// (with stop_at_reboot) the oldest is a reboot command, which then stays
	// queued.
	QueuedMessage *take_message(bool stop_at_reboot, bool *reboot)
	{
		CriticalSectionHolder hold(_connection_lock);
		if (_messages.empty())
			return nullptr;
		QueuedMessage *front = _messages.front();
		if (stop_at_reboot && console_message::is_reboot(front->message)) {
			*reboot = true;
			return nullptr;
		}
		_messages.pop_front();
		return front;
	}

	// True when the queue ran empty or the update's time is spent, false when it stopped at a reboot
	// command. A message is handed on in every update.
	bool dispatch_queue(bool stop_at_reboot, double update_start)
	{
		bool reboot = false;
		for (bool first = true;; first = false) {
			if (!first && seconds() - update_start >= DISPATCH_SECONDS)
				return true;
			QueuedMessage *m = take_message(stop_at_reboot, &reboot);
			if (!m)
				return !reboot;
			dispatch(m->client, m->message, m->binary);
			free_message(m);
		}
	}

	// The caller holds the listener lock.
	void dispatch(uint32_t client, DynamicConfigValue &message, Buffer binary)
	{
		const Receiver none = {nullptr, nullptr};
		Receiver receiver = _receivers.get(console_message::type_key(message), none);
		if (!receiver.callback)
			receiver = _receivers.get(IdString64(), none);
		if (!receiver.callback)
			return;
		_current_client = client;
		receiver.callback(receiver.user_data, client, message, binary.data, binary.len);
		_current_client = NO_CLIENT;
	}

	void free_message(QueuedMessage *m)
	{
		_allocator.deallocate(m->binary.data);
		delete_object(_allocator, m);
	}

	// The caller holds the connection lock. The console's clients are in the order of their ids.
	uint32_t client_index(uint32_t id) const
	{
		return uint32_t(std::lower_bound(_clients.begin(), _clients.end(), id) - _clients.begin());
	}

	// The caller holds the connection lock. The client takes every line for all from now on.
	void add_client(uint32_t id)
	{
		const uint32_t i = client_index(id);
		if (i < _clients.size() && _clients[i] == id)
			return;
		_clients.push_back(id);
		for (uint32_t j = _clients.size() - 1; j > i; --j)
			_clients[j] = _clients[j - 1];
		_clients[i] = id;
		_web_server->websocket_listen(id);
	}

	enum class FrameKind
	{
		TEXT,
		BINARY,
	};

	bool is_client(uint32_t id) const
	{
		const uint32_t i = client_index(id);
		return i < _clients.size() && _clients[i] == id;
	}

	// The caller holds the connection lock. One frame for the client, or for all (-1) queued once.
	void queue_for_clients(StringStream &frame, FrameKind kind, int client)
	{
		const bool binary = kind == FrameKind::BINARY;
		if (client == -1) {
			_web_server->websocket_broadcast(binary, frame.c_str(), frame.size());
			return;
		}
		const uint32_t id = uint32_t(client);
		if (is_client(id))
			_web_server->websocket_send(&id, 1, binary, frame.c_str(), frame.size());
	}

	// The caller holds the connection lock. Sends what waits for the client at once, or for a few of
	// all (-1) in turn: a line costs the same however many listen.
	void push_to_clients(int client)
	{
		if (client == -1) {
			_web_server->send_in_turn();
			return;
		}
		const uint32_t id = uint32_t(client);
		if (is_client(id))
			_web_server->send_to(id);
	}

	// Seconds since the server started (the clock of the parse warnings' limit). Under the listener
	// lock.
	double seconds()
	{
		_elapsed += _clock.lap();
		return _elapsed;
	}

	TraceAllocator _allocator;
	// The messages' trees, in memory of their own whose blocks stay for the next messages: a tree of
	// small values is built there at some cost per byte whatever its shape, where a heap would give
	// back the pages of each tree and take fresh ones for the next (fresh pages are the dearest part).
	// What each parse takes is counted against its budget.
	struct MessageMemory
	{
		explicit MessageMemory(Allocator &backing) : arena(backing, MESSAGE_BLOCK, 1), budget(arena) {}
		RewindArena arena;
		BudgetAllocator budget;
	};
	MessageMemory *_memory = nullptr;
	// Memory a receiver kept something of.
	Array<MessageMemory *> _kept_memory;
	// When a frame was last read (seconds()).
	double _read_at = 0;
	WebServer *_web_server = nullptr;
	Clock _clock;
	double _elapsed = 0;
	// Bytes of messages all peers together may have waiting (unread_bound.h).
	uint64_t _unread_limit;
	// Peers that sent messages, in the order of their ids, with the frames that wait for their turn
	// (under the listener lock).
	Array<Peer *> _peers;
	// What messages read whole cost a second lately: the charge of a refusal's time.
	reading_rate::ReadingRate _rate;
	// The scale the peers' messages are ordered on.
	peer_order::Scale _order{peer_order::UpdateBudget{console_message::UPDATE_BUDGET, MESSAGES_PER_UPDATE}};
	// What all peers' warnings may take together.
	console_message::SharedWarnings _all_warnings{ALL_PEER_WARNINGS_PER_SECOND};
	// Peers with frames waiting, and the bytes of the copies the console keeps of them.
	uint32_t _unread_peers = 0;
	uint64_t _unread = 0;
	std::atomic<bool> _could_accept_clients{true};
	std::atomic<uint32_t> _accepting{0};

	CriticalSection _listener_lock;
	SortMap<IdString64, Receiver, less> _receivers;
	Array<HttpHook> _http_hooks;
	Array<WebSocketHook> _websocket_hooks;
	uint32_t _current_client = NO_CLIENT;

	CriticalSection _connection_lock;
	Array<uint32_t> _clients;
	Queue<QueuedMessage *> _messages;
};

} // namespace

ConsoleServer *ConsoleServer::init(PortRange range) { return init(range, IpAddress::any); }

ConsoleServer *ConsoleServer::init(PortRange range, IpAddress bind)
{
	return init(range, bind, DEFAULT_MAX_CONNECTIONS);
}

ConsoleServer *ConsoleServer::init(PortRange range, IpAddress bind, uint32_t max_connections)
{
	return init(range, bind, max_connections, DEFAULT_UNREAD_BOUND);
}

ConsoleServer *ConsoleServer::init(
	PortRange range, IpAddress bind, uint32_t max_connections, uint64_t unread_bound)
{
	ConsoleServer *server = new_object<ConsoleServerImpl>(
		memory_globals::default_allocator(), range, bind, max_connections, unread_bound);
	ConsoleServer::replace_instance(server);
	return server;
}

} // namespace gorvane
