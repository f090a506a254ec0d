#include "foundation/network/console_server.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_text.h"
#include "foundation/timer/performance_counter.h"
#include "foundation/utility/logging.h"
#include "foundation/utility/system.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

const char *const SYSTEM = "ConsoleServer";
// Unread input kept per client: one frame of the largest length.
constexpr uint32_t MAX_INPUT = console_frame::HEADER_SIZE + ConsoleServer::MAX_FRAME_LENGTH;
// Buffers larger than this go back to the allocator once they are mostly empty.
constexpr uint32_t KEPT_BUFFER = 0x4000;
// The most one update adds to the seconds of sending.
constexpr double MAX_SENDING_STEP = 0.1;
// Peers whose dropped parse warnings one update counts in the log; the others wait for the next.
constexpr uint32_t DROPPED_COUNTS_PER_UPDATE = 8;
const char QUEUE_FULL[] = "stopped reading (its output queue is full)";

char *copy_text(Allocator &a, const char *text)
{
	const uint32_t n = uint32_t(std::strlen(text)) + 1;
	char *copy = static_cast<char *>(a.allocate(n, 4));
	GV_ASSERT(copy != nullptr);
	std::memcpy(copy, text, n);
	return copy;
}

// Copied as bytes: the input of a crowd of peers is not constructed a byte at a time.
void append(Vector<char> &v, const void *bytes, uint32_t n)
{
	v.push_bytes(static_cast<const char *>(bytes), n);
}

// Drops the first n bytes and gives back most of a buffer that a peak left large.
void compact(Vector<char> &v, uint32_t n)
{
	if (n != 0) {
		std::memmove(v.begin(), v.begin() + n, v.size() - n);
		v.resize(v.size() - n);
	}
	if (v.capacity() > KEPT_BUFFER && v.size() < v.capacity() / 4)
		v.set_capacity(v.size() < KEPT_BUFFER ? KEPT_BUFFER : v.size());
}

} // namespace

// A frame taken from a client: its text and payload in _frame.
struct ConsoleServer::Cut
{
	Client *from;
	// Where the message starts on the scale of the peers' order (see cut_next), and its frame's length.
	uint64_t start;
	uint32_t frame_size;
	uint32_t text_length;
	uint32_t binary_length;
	bool has_binary;
};

// Output kept once for every queue that points into it; the bytes follow the header.
struct ConsoleServer::OutputBlock
{
	uint32_t size;
	uint32_t used;
	// Live spans of client queues in this block.
	uint32_t users;
	char *bytes() { return reinterpret_cast<char *>(this + 1); }
};

namespace {
// Span slots a queue keeps once it is empty again.
constexpr uint32_t KEPT_SPANS = 64;
} // namespace

ConsoleServer::Client::Client(Allocator &allocator, Socket &&s, SocketAddress a, double now)
	: socket(static_cast<Socket &&>(s)), output(allocator, CLIENT_RING_SIZE), overflowed(false),
	  queue(allocator), queue_first(0), queued_bytes(0), queue_progress(now), queued_ever(0), lag_mark(0),
	  lag_mark_before(0), lag_mark_at(0), input(allocator), input_used(0), address(a), connected_at(now),
	  spoke(false), closed(false), bad_messages(0), readable(true), writable(true), dead(false),
	  drop_reason(nullptr), warning_window(-1e300), warnings_logged(0), warnings_dropped(0),
	  first_system(nullptr), judged(Socket::Waiting::NOTHING), judged_in(0)
{
	first_text[0] = '\0';
}

void ConsoleServer::Client::reuse(Socket &&s, SocketAddress a, double now)
{
	socket = static_cast<Socket &&>(s);
	output.clear();
	overflowed = false;
	queue.resize(0);
	queue_first = 0;
	queued_bytes = 0;
	queue_progress = now;
	queued_ever = 0;
	lag_mark = 0;
	lag_mark_before = 0;
	lag_mark_at = 0;
	input.resize(0);
	input_used = 0;
	address = a;
	connected_at = now;
	spoke = false;
	closed = false;
	bad_messages = 0;
	readable = true;
	writable = true;
	dead = false;
	drop_reason = nullptr;
	warning_window = -1e300;
	warnings_logged = 0;
	warnings_dropped = 0;
	first = peer_order::HeldFirst();
	order = peer_order::Standing();
	judged_in = 0;
}

void ConsoleServer::Client::write(const void *data, uint32_t n)
{
	if (!output.can_fit(n)) {
		overflowed = true;
		return;
	}
	std::memcpy(output.write(n), data, n);
}

// Construction and destruction -----------------------------------------------------------------------

ConsoleServer::ConsoleServer(Allocator &backing, uint16_t port, IPAddress bind_address)
	: TraceAllocator("console_server", backing, true), _socket(SocketType::TCP), _relay_host(nullptr),
	  _port(port), _connect_started(0), _next_connect(0), _retry_seconds(RELAY_RETRY_MIN), _clients(*this),
	  _dead_clients(*this), _spare_clients(*this), _output_tail(nullptr), _free_blocks(*this),
	  _receivers(*this), _output_timeout(OUTPUT_TIMEOUT),
	  _order(peer_order::UpdateBudget{MESSAGE_ALLOWANCE, MAX_MESSAGES_PER_UPDATE}), _frame(*this),
	  _message_memory(*this), _send_text(*this), _send_safe(*this), _send_frame(*this), _accept_rounds(0),
	  _parse_window(-1e300), _parse_logged(0), _parse_dropped(0), _parse_dropped_told(-1e300),
	  _sending_seconds(0), _last_flush(system::monotonic_seconds()), _warning_count(0),
	  _suppressed_warnings(0), _last_warning_time(-WARNING_INTERVAL)
{
	_socket.set_mode_blocking(false);
	_socket.set_reuse_address(true);
	_socket.bind(SocketAddress(bind_address, port));
	_socket.listen(SOMAXCONN);
}

ConsoleServer::ConsoleServer(Allocator &backing, const char *relay_host, uint16_t port, float wait_seconds)
	: TraceAllocator("console_server", backing, true), _socket(SocketType::TCP), _relay_host(nullptr),
	  _port(port), _connect_started(0), _next_connect(0), _retry_seconds(RELAY_RETRY_MIN), _clients(*this),
	  _dead_clients(*this), _spare_clients(*this), _output_tail(nullptr), _free_blocks(*this),
	  _receivers(*this), _output_timeout(OUTPUT_TIMEOUT),
	  _order(peer_order::UpdateBudget{MESSAGE_ALLOWANCE, MAX_MESSAGES_PER_UPDATE}), _frame(*this),
	  _message_memory(*this), _send_text(*this), _send_safe(*this), _send_frame(*this), _accept_rounds(0),
	  _parse_window(-1e300), _parse_logged(0), _parse_dropped(0), _parse_dropped_told(-1e300),
	  _sending_seconds(0), _last_flush(system::monotonic_seconds()), _warning_count(0),
	  _suppressed_warnings(0), _last_warning_time(-WARNING_INTERVAL)
{
	GV_ASSERT(relay_host != nullptr);
	_relay_host = copy_text(*this, relay_host);
	logging::info(SYSTEM, "Connecting to console relay %s %i", _relay_host, int(port));
	if (!relay_address_valid()) {
		logging::error(
			SYSTEM, "Console relay host '%s' is not a dotted IPv4 address; not connecting", _relay_host);
		return;
	}
	// The same connect steps as the updates take, watched closely until the relay answers or the
	// wait is over.
	const double give_up = system::monotonic_seconds() + double(wait_seconds);
	bool said = false;
	for (;;) {
		{
			CriticalSectionHolder hold(_lock);
			update_relay();
			if (_clients.size() != 0)
				return;
		}
		const double now = system::monotonic_seconds();
		if (now >= give_up)
			break;
		if (!said)
			logging::info(SYSTEM, "Waiting for connection...");
		said = true;
		const double step = give_up - now < 0.05 ? give_up - now : 0.05;
		if (_connecting.is_valid())
			Socket::select(0, nullptr, 1, &_connecting, float(step));
		else
			system::sleep_milliseconds(uint32_t(step * 1000.0) + 1);
	}
	logging::error(SYSTEM,
		"Console relay %s %i did not answer within %g seconds; connecting again in the background",
		_relay_host, int(port), double(wait_seconds));
}

ConsoleServer::~ConsoleServer()
{
	for (Client *c : _clients) {
		clear_queue(*c);
		delete_object<Client>(*this, c);
	}
	for (Client *c : _spare_clients)
		delete_object<Client>(*this, c);
	for (OutputBlock *b : _free_blocks)
		deallocate(b);
	_free_blocks.set_capacity(0);
	deallocate(_output_tail);
	_clients.set_capacity(0);
	_spare_clients.set_capacity(0);
	_dead_clients.set_capacity(0);
	_frame.set_capacity(0);
	_send_text.set_capacity(0);
	_send_safe.set_capacity(0);
	_send_frame.set_capacity(0);
	deallocate(_relay_host);
	_connecting.close();
	_socket.close();
}

bool ConsoleServer::relay_address_valid() const
{
	return _relay_host && IPAddress::is_valid_text(_relay_host);
}

// Sending ------------------------------------------------------------------------------------------

void ConsoleServer::send(const DynamicConfigValue &message, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	// The scratch buffers are kept from one message to the next: a log line allocates nothing.
	_send_text.resize(0);
	_send_safe.resize(0);
	_send_frame.resize(0);
	JsonWriter::write(message, _send_text, true);
	_send_safe.reserve(_send_text.size() + _send_text.size() / 8 + 64);
	console_text::escape_json(_send_text.begin(), _send_text.size(), _send_safe);
	_send_frame.reserve(console_frame::BINARY_HEADER_SIZE + _send_safe.size() + 4 + size);
	console_frame::build(_send_frame, _send_safe.begin(), _send_safe.size(), data, size);
	Span shared = {};
	for (uint32_t i = 0; i < _clients.size(); ++i)
		queue_output(*_clients[i], _send_frame.begin(), _send_frame.size(), shared);
	for (Vector<char> *v : {static_cast<Vector<char> *>(&_send_text), &_send_safe, &_send_frame}) {
		if (v->capacity() > KEPT_BUFFER)
			v->set_capacity(0);
	}
}

void ConsoleServer::send_binary_file(const char *file_name, const void *data, uint32_t len)
{
	GV_ASSERT(file_name != nullptr);
	GV_ASSERT(file_name[0] != '\0');
	GV_ASSERT(data != nullptr);
	GV_ASSERT(len != 0);
	TempAllocator ta;
	DynamicConfigValue message(ta);
	message["big_endian"].set_bool(false);
	message["binary_data_length"].set_integer(int32_t(len));
	message["file_name"].set_string(file_name);
	message["platform"].set_string("win32");
	message["type"].set_string("binary_file_data");
	send(message, data, len);
}

void ConsoleServer::send_to_client(Client &client, const void *data, uint32_t size)
{
	if (!data || size == 0)
		return;
	CriticalSectionHolder hold(_lock);
	Span shared = {};
	queue_output(client, data, size, shared);
}

// Under the lock. The ring while nothing waits behind it, else the queue behind it, in order.
void ConsoleServer::queue_output(Client &client, const void *data, uint32_t size, Span &shared)
{
	if (client.dead)
		return;
	const uint32_t queued = client.queued();
	if (queued == 0 && client.can_fit(size)) {
		client.write(data, size);
		return;
	}
	// What waits too long is judged as the client is flushed; here only what the host may hold.
	if (queued != 0 && uint64_t(queued) + size > MAX_BACKLOG) {
		mark_dead(client, QUEUE_FULL);
		return;
	}
	if (queued == 0)
		client.queue_progress = system::monotonic_seconds();
	if (!shared.block)
		shared = keep_output(data, size);
	// Bytes that follow the client's last span in its block lengthen that span.
	Span *last = client.queue.size() > client.queue_first ? &client.queue.back() : nullptr;
	if (last && last->block == shared.block && last->end == shared.begin) {
		last->end = shared.end;
	} else {
		client.queue.push_back(shared);
		++shared.block->users;
	}
	client.queued_bytes += size;
	client.queued_ever += size;
}

// Under the lock: the bytes appended to the tail block, or to a new one when they do not fit.
ConsoleServer::Span ConsoleServer::keep_output(const void *data, uint32_t size)
{
	OutputBlock *tail = _output_tail;
	// A block no queue points into is empty, whatever was written to it.
	if (tail && tail->users == 0)
		tail->used = 0;
	if (!tail || tail->size - tail->used < size) {
		OutputBlock *block = nullptr;
		if (size <= OUTPUT_BLOCK_SIZE && _free_blocks.size() != 0) {
			block = _free_blocks.back();
			_free_blocks.pop_back();
		} else {
			const uint32_t capacity = size > OUTPUT_BLOCK_SIZE ? size : OUTPUT_BLOCK_SIZE;
			GV_ASSERT(capacity <= UINT32_MAX - sizeof(OutputBlock));
			block = static_cast<OutputBlock *>(allocate(uint32_t(sizeof(OutputBlock)) + capacity, 8));
			GV_ASSERT(block != nullptr);
			block->size = capacity;
		}
		block->used = 0;
		block->users = 0;
		_output_tail = block;
		// The old tail goes now when no queue points into it, else with its last span.
		if (tail && tail->users == 0) {
			++tail->users;
			release_output(tail);
		}
		tail = block;
	}
	Span span = {tail, tail->used, tail->used + size};
	std::memcpy(tail->bytes() + tail->used, data, size);
	tail->used += size;
	return span;
}

// Under the lock: one span of the block is gone; a block no longer pointed into and not the tail is
// kept for later when it has the common size, else given back.
void ConsoleServer::release_output(OutputBlock *block)
{
	if (--block->users != 0 || block == _output_tail)
		return;
	if (block->size == OUTPUT_BLOCK_SIZE && _free_blocks.size() < MAX_FREE_BLOCKS)
		_free_blocks.push_back(block);
	else
		deallocate(block);
}

// Under the lock: the client's queue lets go of its blocks.
void ConsoleServer::clear_queue(Client &client)
{
	for (uint32_t i = client.queue_first; i < client.queue.size(); ++i)
		release_output(client.queue[i].block);
	client.queue.resize(0);
	client.queue_first = 0;
	client.queued_bytes = 0;
	if (client.queue.capacity() > KEPT_SPANS)
		client.queue.set_capacity(KEPT_SPANS);
}

// Receivers ----------------------------------------------------------------------------------------

void ConsoleServer::register_receiver(const char *type, ReceiverCallback callback, void *user_data)
{
	GV_ASSERT(!_receivers.has(IdString64(type)));
	_receivers.insert(IdString64(type), Receiver{callback, user_data});
	_receivers.sort();
}

void ConsoleServer::unregister_receiver(const char *type)
{
	GV_ASSERT(_receivers.has(IdString64(type)));
	_receivers.erase(_receivers.find(IdString64(type)));
}

void ConsoleServer::dispatch_message(DynamicConfigValue &message)
{
	if (message.is_object()) {
		DynamicConfigValue &type = message["type"];
		if (type.is_string()) {
			const uint32_t i = _receivers.find(IdString64(type.to_string()));
			if (i < _receivers.size()) {
				_receivers[i].second.callback(_receivers[i].second.user_data, message);
				return;
			}
		}
	}
	const uint32_t i = _receivers.find(IdString64());
	if (i < _receivers.size())
		_receivers[i].second.callback(_receivers[i].second.user_data, message);
}

// The update ---------------------------------------------------------------------------------------

void ConsoleServer::update()
{
	{
		CriticalSectionHolder hold(_lock);
		update_connections();
		poll_clients();
		receive_input();
		flush_output();
	}
	// The messages' time counts from the end of the reading: a crowd of peers may make the reading
	// alone take longer, and then an update would take one message however cheap, so a tool would
	// wait for every cheap peer's update's worth one message an update.
	const double start = system::monotonic_seconds();
	// One message at a time: what one update holds parsed is one message, whatever the peers sent.
	for (uint32_t taken = 0; taken < MAX_MESSAGES_PER_UPDATE; ++taken) {
		if (taken != 0 && system::monotonic_seconds() - start >= UPDATE_SECONDS)
			break;
		Cut cut;
		{
			CriticalSectionHolder hold(_lock);
			if (!cut_next(cut))
				break;
		}
		handle_message(cut);
		// What the receiver answered goes now, not after the next message or an update later.
		CriticalSectionHolder hold(_lock);
		flush_output();
	}
	{
		CriticalSectionHolder hold(_lock);
		finish_input();
		remove_dead_clients();
	}
	log_warnings();
	log_waiting_firsts();
	log_dropped_parse_warnings();
}

void ConsoleServer::update_network()
{
	CriticalSectionHolder hold(_lock);
	update_connections();
	poll_clients();
	receive_input();
	flush_output();
}

// One call finds the sockets that have input or room: a peer that neither sends nor reads costs no
// call of its own.
void ConsoleServer::poll_clients()
{
	constexpr uint32_t BATCH = 64;
	for (uint32_t first = 0; first < _clients.size(); first += BATCH) {
		const uint32_t n = _clients.size() - first < BATCH ? _clients.size() - first : BATCH;
		Socket *sockets[BATCH];
		bool readable[BATCH];
		bool writable[BATCH];
		for (uint32_t i = 0; i < n; ++i)
			sockets[i] = &_clients[first + i]->socket;
		Socket::poll_now(sockets, n, readable, writable);
		for (uint32_t i = 0; i < n; ++i) {
			_clients[first + i]->readable = readable[i];
			_clients[first + i]->writable = writable[i];
		}
	}
}

void ConsoleServer::update_connections()
{
	if (is_relay_client()) {
		update_relay();
		return;
	}
	++_accept_rounds;
	for (uint32_t i = 0; i < ACCEPTS_PER_UPDATE; ++i) {
		Socket s;
		SocketAddress from;
		_socket.accept(s, from);
		if (!s.is_valid()) {
			if (i == 0)
				give_back_a_spare();
			return;
		}
		add_client(static_cast<Socket &&>(s), from);
	}
}

void ConsoleServer::give_back_a_spare()
{
	if (_spare_clients.size() == 0)
		return;
	delete_object<Client>(*this, _spare_clients.back());
	_spare_clients.pop_back();
}

// One step of the relay connection: a connect under way is asked again (it completes, fails or goes
// on until its time is over); a new one starts once the back-off has passed.
void ConsoleServer::update_relay()
{
	if (_clients.size() != 0 || !relay_address_valid())
		return;
	const double now = system::monotonic_seconds();
	const SocketAddress relay(IPAddress(_relay_host), _port);
	if (!_connecting.is_valid()) {
		if (now < _next_connect)
			return;
		_connecting = Socket(SocketType::TCP);
		_connecting.set_mode_blocking(false);
		_connect_started = now;
	}
	if (_connecting.connect(relay)) {
		add_client(static_cast<Socket &&>(_connecting), relay);
		_connecting = Socket();
		// A relay that takes the connection and drops it at once is not asked again at once.
		_retry_seconds = RELAY_RETRY_MIN;
		_next_connect = now + RELAY_RETRY_MIN;
		return;
	}
	const bool under_way = Socket::error_in_progress() || Socket::error_would_block() ||
		Socket::last_error() == socket_error::ALREADY;
	if (under_way && now - _connect_started < RELAY_ATTEMPT_SECONDS)
		return;
	_connecting.close();
	_next_connect = now + _retry_seconds;
	_retry_seconds = _retry_seconds * 2 < RELAY_RETRY_MAX ? _retry_seconds * 2 : RELAY_RETRY_MAX;
}

// A full table's place for a new connection, from the clients that never sent a message that parsed: one
// whose peer has gone, else the one silent longest with nothing sent, else the one silent longest.
// A tool whose first message waits unread is not taken for silent while another can go.
ConsoleServer::Client *ConsoleServer::place_to_give(bool &gone)
{
	Client *quiet = nullptr;
	Client *sent_some = nullptr;
	// The list is in the order the clients joined: the first found is the longest silent.
	for (Client *c : _clients) {
		if (c->dead || c->spoke)
			continue;
		const bool unread = c->input.size() != c->input_used;
		const Socket::Waiting waiting = c->closed ? Socket::Waiting::END : judged_waiting(*c);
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

// Asked of the socket once a round: each connect of a burst that finds the table full weighs every
// place, and asking each socket each time made a burst cost the table's size in calls a connect.
Socket::Waiting ConsoleServer::judged_waiting(Client &client)
{
	if (client.judged_in != _accept_rounds) {
		client.judged = client.socket.waiting();
		client.judged_in = _accept_rounds;
	}
	return client.judged;
}

void ConsoleServer::add_client(Socket &&socket, SocketAddress address)
{
	uint32_t live = 0;
	for (Client *c : _clients)
		live += c->dead ? 0 : 1;
	if (live >= MAX_CLIENTS) {
		bool gone = false;
		Client *place = place_to_give(gone);
		char text[SocketAddress::TEXT_SIZE];
		address.to_string(text);
		if (!place) {
			note_warning("Console connection from %s refused: %u clients are connected already", text,
				unsigned(MAX_CLIENTS));
			return;
		}
		// It leaves with the other dead clients at the end of the update.
		mark_dead(
			*place, gone ? nullptr : "never sent a message that parsed, and a new tool needed its place");
	}
	socket.set_unsent_limit(int32_t(SOCKET_UNSENT_LIMIT));
	Client *client = nullptr;
	if (_spare_clients.size() != 0) {
		client = _spare_clients.back();
		_spare_clients.pop_back();
		client->reuse(static_cast<Socket &&>(socket), address, system::monotonic_seconds());
	} else {
		client = new_object<Client>(
			*this, *this, static_cast<Socket &&>(socket), address, system::monotonic_seconds());
		GV_ASSERT(client != nullptr);
	}
	client->lag_mark_at = _sending_seconds;
	peer_order::connected(client->order, ++_connections);
	_clients.push_back(client);
}

// A client that still holds a read pass of input with a complete frame in it is not read from: the
// rest waits in its socket until the updates have taken its frames.
void ConsoleServer::receive_input()
{
	for (Client *c : _clients) {
		if (c->dead || c->closed || !c->readable)
			continue;
		const uint32_t unread = c->input.size() - c->input_used;
		console_frame::Frame frame;
		if (unread >= RECEIVE_BUDGET &&
			console_frame::next(c->input.begin() + c->input_used, unread, MAX_FRAME_LENGTH, frame) ==
				console_frame::Status::COMPLETE)
			continue;
		receive_from(*c);
	}
}

// What the client may be read this update: RECEIVE_BUDGET, or the rest of the frame under way of a
// tool that has spoken. Its costly message is then read in the update it is all there, not one pass
// an update while each update holds a costly message of others or a crowd of newcomers; a peer never
// heard from stays at a pass an update, whatever its header says.
uint32_t ConsoleServer::read_allowance(const Client &client) const
{
	const uint32_t unread = client.input.size() - client.input_used;
	const uint64_t declared = console_frame::declared_size(client.input.begin() + client.input_used, unread);
	if (!client.spoke || declared <= unread + RECEIVE_BUDGET)
		return RECEIVE_BUDGET;
	// Past a maximum frame the header is refused when the frame is cut.
	const uint64_t rest = declared - unread;
	return rest < MAX_INPUT ? uint32_t(rest) : MAX_INPUT;
}

// Input grows by doubling, or at once to what the read may take, to one maximum frame at most.
void ConsoleServer::receive_from(Client &client)
{
	Vector<char> &input = client.input;
	uint32_t budget = read_allowance(client);
	const bool rest_of_frame = budget > RECEIVE_BUDGET;
	if (rest_of_frame) {
		const uint64_t wanted = uint64_t(input.size()) + budget;
		if (wanted > input.capacity())
			input.set_capacity(wanted < MAX_INPUT ? uint32_t(wanted) : MAX_INPUT);
	}
	char buffer[RECEIVE_CHUNK];
	while (budget != 0 && input.size() < MAX_INPUT) {
		uint32_t want = budget < RECEIVE_CHUNK ? budget : RECEIVE_CHUNK;
		want = want < MAX_INPUT - input.size() ? want : MAX_INPUT - input.size();
		const int32_t got = client.socket.recv(buffer, want);
		if (got > 0) {
			const uint32_t need = input.size() + uint32_t(got);
			if (need > input.capacity()) {
				const uint32_t doubled = 2 * input.capacity() > need ? 2 * input.capacity() : need;
				input.set_capacity(doubled < MAX_INPUT ? doubled : MAX_INPUT);
			}
			append(input, buffer, uint32_t(got));
			budget -= uint32_t(got);
			continue;
		}
		// 0: the peer closed, but what it sent first still counts; any error but would-block: the
		// connection is gone.
		if (got == 0) {
			client.closed = true;
			peer_order::disconnected(client.order);
		} else if (!Socket::error_would_block())
			mark_dead(client, nullptr);
		return;
	}
	if (rest_of_frame)
		return;
	char text[SocketAddress::TEXT_SIZE];
	client.address.to_string(text);
	note_warning("Console client %s sends faster than it is read; the rest waits for later updates", text);
}

// Under the lock: the next complete frame, copied into _frame, of the peer the order of messages
// chooses (peer_order/message_order.h): by turns the frame expected to end first and the one that
// starts first on the scale of what messages cost, in parts of an update.
bool ConsoleServer::cut_next(Cut &cut)
{
	peer_order::Choice<Client *> choice(_order);
	console_frame::Frame chosen_frame = {};
	for (Client *c : _clients) {
		if (c->dead)
			continue;
		console_frame::Frame frame;
		const console_frame::Status status = console_frame::next(
			c->input.begin() + c->input_used, c->input.size() - c->input_used, MAX_FRAME_LENGTH, frame);
		if (status == console_frame::Status::INCOMPLETE)
			continue;
		if (status == console_frame::Status::MALFORMED) {
			mark_dead(*c, "sent a malformed or oversized frame");
			continue;
		}
		choice.offer(c, c->order, frame.size);
		if (choice.peer() == c)
			chosen_frame = frame;
	}
	if (!choice.found())
		return false;
	Client *chosen = choice.peer();
	const console_frame::Frame &frame = chosen_frame;
	// Padding belongs to no message.
	uint32_t text_length = frame.text_length;
	while (text_length != 0 && frame.text[text_length - 1] == '\0')
		--text_length;
	_frame.resize(0);
	append(_frame, frame.text, text_length);
	append(_frame, frame.binary, frame.binary_length);
	cut.from = chosen;
	cut.start = choice.start();
	cut.frame_size = frame.size;
	cut.text_length = text_length;
	cut.binary_length = frame.binary_length;
	cut.has_binary = frame.has_binary;
	chosen->input_used += frame.size;
	return true;
}

namespace {

// The message memory goes back however the handling ends (a receiver may throw).
struct ReleaseOnExit
{
	CountedArena &arena;
	~ReleaseOnExit() { arena.release(); }
};

} // namespace

// Outside the lock. The message's values live in the message arena and go back in one piece before
// the next message: they are never walked to be freed.
void ConsoleServer::handle_message(const Cut &cut)
{
	ReleaseOnExit release{_message_memory};
	char report[256];
	bool payload_misplaced = false;
	DynamicConfigValue *message = take_message(cut, report, sizeof report, payload_misplaced);
	{
		// The message's cost: what its parse and repair took (a refused one, all it was allowed, and
		// at least its estimate).
		const uint64_t taken = _message_memory.taken();
		const uint64_t cost = taken > cut.frame_size ? taken : cut.frame_size;
		CriticalSectionHolder hold(_lock);
		if (message)
			peer_order::taken(_order, cut.from->order, cut.start, cost);
		else
			peer_order::refused(_order, cut.from->order, cut.start, cost, cut.frame_size);
	}
	if (!message) {
		parse_failed(cut.from, report);
		return;
	}
	{
		CriticalSectionHolder hold(_lock);
		cut.from->bad_messages = 0;
	}
	if (payload_misplaced) {
		warn_about_peer(
			*cut.from, SYSTEM, "A console message with a binary payload is not an object; dropped");
		return;
	}
	{
		CriticalSectionHolder hold(_lock);
		cut.from->spoke = true;
	}
	dispatch_message(*message);
}

DynamicConfigValue *ConsoleServer::take_message(
	const Cut &cut, char *report, uint32_t report_size, bool &payload_misplaced)
{
	const uint64_t bytes = uint64_t(cut.text_length) + cut.binary_length;
	_message_memory.release();
	_message_memory.set_limit(MESSAGE_ALLOWANCE);
	DynamicConfigValue *message = nullptr;
	try {
		message = new_object<DynamicConfigValue>(_message_memory, _message_memory);
		if (!try_parse_counted_json(_frame.begin(), cut.text_length, *message, report, report_size))
			message = nullptr;
		if (message && cut.has_binary && cut.text_length != 0) {
			payload_misplaced = !message->is_object() && !message->is_nil();
			if (!payload_misplaced)
				(*message)["binary-data"].set_data(_frame.begin() + cut.text_length, cut.binary_length);
		}
		if (message && !payload_misplaced)
			console_text::repair_message(*message);
	} catch (const AllocationRefused &) {
		std::snprintf(report, report_size,
			"Message needs more memory than it may take (%llu bytes, stopped after the parse)",
			static_cast<unsigned long long>(bytes));
		message = nullptr;
	}
	// What receivers add to the message is theirs to bound.
	_message_memory.set_limit(CountedArena::NO_LIMIT);
	return message;
}

// The parser's report quotes the peer's bytes: it goes out escaped, with the peer's name, and only
// so often.
void ConsoleServer::parse_failed(Client *from, const char *report)
{
	{
		CriticalSectionHolder hold(_lock);
		if (++from->bad_messages >= MAX_BAD_MESSAGES)
			mark_dead(*from, "sent too many messages in a row that do not parse");
	}
	warn_about_peer(*from, "Json Parser", report);
}

// Starts a new second of parse warnings of all peers when the last is over.
void ConsoleServer::parse_window(double now)
{
	if (now - _parse_window >= 1.0) {
		_parse_window = now;
		_parse_logged = 0;
	}
}

// The warnings of the update's thread alone: no lock.
void ConsoleServer::warn_about_peer(Client &from, const char *log_system, const char *text)
{
	const double now = system::monotonic_seconds();
	parse_window(now);
	// A count dropped in the peer's last second waits to be told by log_dropped_parse_warnings.
	if (now - from.warning_window >= 1.0) {
		from.warning_window = now;
		from.warnings_logged = 0;
	}
	// A peer whose first warning waits has the rest counted: its lines stay in order.
	if (from.first.holding() || from.warnings_logged == PARSE_WARNINGS_PER_SECOND) {
		++from.warnings_dropped;
		return;
	}
	if (from.warnings_logged != 0) {
		// The peers' later warnings take half of what all peers may log at most.
		if (_parse_logged >= ALL_PARSE_WARNINGS_PER_SECOND / 2) {
			++_parse_dropped;
			return;
		}
		++from.warnings_logged;
		++_parse_logged;
		log_about_peer(from, log_system, text);
		return;
	}
	// A peer's first warning of its second is logged in the order it came: at once when none waits
	// and the limit has room, else it waits with its peer for the room. So however many new
	// connections flood, one that came earlier is heard before them.
	++from.warnings_logged;
	if (peer_order::logs_at_once(_firsts, _parse_logged < ALL_PARSE_WARNINGS_PER_SECOND)) {
		++_parse_logged;
		log_about_peer(from, log_system, text);
		return;
	}
	from.first_system = log_system;
	peer_order::hold(_firsts, from.first, from.first_text, text);
}

void ConsoleServer::log_about_peer(Client &from, const char *log_system, const char *text)
{
	char name[SocketAddress::TEXT_SIZE];
	from.address.to_string(name);
	TempAllocator ta;
	logging::warning(log_system, "Console client %s: %s", name, console_text::LogText(text, ta).c_str());
}

// The first warnings that wait, oldest first, as far as the limit of all peers has room.
void ConsoleServer::log_waiting_firsts()
{
	parse_window(system::monotonic_seconds());
	peer_order::log_oldest_first(
		_firsts, _clients, [](Client *c) -> peer_order::HeldFirst & { return c->first; },
		[&](Client *) { return _parse_logged < ALL_PARSE_WARNINGS_PER_SECOND; },
		[&](Client *c) {
			++_parse_logged;
			log_about_peer(*c, c->first_system, c->first_text);
		});
}

// Each peer's count of dropped warnings, and the count of all peers, are lines about the peers too:
// they take from the same limit (a peer's count waits for room, or goes with the count of all).
void ConsoleServer::log_dropped_parse_warnings()
{
	struct Count
	{
		char name[SocketAddress::TEXT_SIZE];
		uint32_t dropped;
	};
	Count counts[DROPPED_COUNTS_PER_UPDATE];
	uint32_t n = 0;
	const double now = system::monotonic_seconds();
	parse_window(now);
	{
		CriticalSectionHolder hold(_lock);
		for (Client *c : _clients) {
			if (n == DROPPED_COUNTS_PER_UPDATE || _parse_logged >= ALL_PARSE_WARNINGS_PER_SECOND / 2)
				break;
			if (c->warnings_dropped == 0 || c->first.holding() || now - c->warning_window < 1.0)
				continue;
			c->address.to_string(counts[n].name);
			counts[n].dropped = c->warnings_dropped;
			c->warnings_dropped = 0;
			++_parse_logged;
			++n;
		}
	}
	for (uint32_t i = 0; i < n; ++i)
		logging::warning(SYSTEM,
			"Console client %s: %u more messages did not parse; their warnings were dropped", counts[i].name,
			unsigned(counts[i].dropped));
	// Those the limit of all peers dropped, and those of peers that left before their count was
	// told: one line a second at most.
	if (_parse_dropped != 0 && now - _parse_dropped_told >= 1.0) {
		logging::warning(
			SYSTEM, "%u more messages did not parse; their warnings were dropped", unsigned(_parse_dropped));
		_parse_dropped = 0;
		_parse_dropped_told = now;
	}
}

// Under the lock: cut input goes, buffers a peak left large shrink, and a peer that closed leaves
// once no complete frame of it is left.
void ConsoleServer::finish_input()
{
	for (Client *c : _clients) {
		compact(c->input, c->input_used);
		c->input_used = 0;
		if (c->dead || !c->closed)
			continue;
		console_frame::Frame frame;
		if (console_frame::next(c->input.begin(), c->input.size(), MAX_FRAME_LENGTH, frame) !=
			console_frame::Status::COMPLETE)
			mark_dead(*c, nullptr);
	}
	if (_frame.capacity() > KEPT_BUFFER)
		_frame.set_capacity(0);
}

void ConsoleServer::flush_output()
{
	const double now = system::monotonic_seconds();
	const double step = now - _last_flush;
	_sending_seconds += step < 0 ? 0 : step < MAX_SENDING_STEP ? step : MAX_SENDING_STEP;
	_last_flush = now;
	for (Client *c : _clients) {
		if (!c->dead)
			flush_client(*c, now);
	}
}

// Sends what the socket takes now: the ring, then the queue behind it.
void ConsoleServer::flush_client(Client &client, double now)
{
	if (client.overflowed) {
		mark_dead(client, nullptr);
		return;
	}
	while (client.writable && client.output.ready_size() != 0) {
		const uint32_t n = client.output.ready_size();
		const int32_t sent = client.socket.send(client.output.peek(n), n);
		if (sent > 0) {
			client.output.read(uint32_t(sent));
			// A short send: the socket is full until the next poll says otherwise.
			client.writable = uint32_t(sent) == n;
			continue;
		}
		if (sent < 0 && !Socket::error_would_block())
			mark_dead(client, nullptr);
		break;
	}
	while (client.writable && !client.dead && client.output.ready_count() == 0 && client.queued() != 0) {
		Span &span = client.queue[client.queue_first];
		const uint32_t n = span.end - span.begin;
		const int32_t sent = client.socket.send(span.block->bytes() + span.begin, n);
		if (sent > 0) {
			client.writable = uint32_t(sent) == n;
			client.queued_bytes -= uint32_t(sent);
			client.queue_progress = now;
			span.begin += uint32_t(sent);
			if (span.begin == span.end) {
				release_output(span.block);
				++client.queue_first;
			}
			continue;
		}
		if (sent < 0 && !Socket::error_would_block())
			mark_dead(client, nullptr);
		break;
	}
	if (client.dead)
		return;
	// A client that reads takes what was queued OUTPUT_LAG seconds of sending ago, all but
	// MAX_QUEUED_OUTPUT of it.
	if (_sending_seconds - client.lag_mark_at >= OUTPUT_LAG) {
		client.lag_mark_before = client.lag_mark;
		client.lag_mark = client.queued_ever;
		client.lag_mark_at = _sending_seconds;
	}
	const uint64_t taken = client.queued_ever - client.queued();
	if (client.lag_mark_before > taken + MAX_QUEUED_OUTPUT) {
		mark_dead(client, QUEUE_FULL);
		return;
	}
	if (client.queued() == 0 && client.queue.size() != 0) {
		clear_queue(client);
	} else if (client.queued() != 0 && now - client.queue_progress > double(_output_timeout)) {
		mark_dead(client, "stopped reading (its output made no progress within the time-out)");
	}
}

void ConsoleServer::mark_dead(Client &client, const char *reason)
{
	if (client.dead)
		return;
	client.dead = true;
	client.drop_reason = reason;
	_dead_clients.push_back(&client);
}

void ConsoleServer::remove_dead_clients()
{
	for (Client *dead : _dead_clients) {
		for (uint32_t i = 0; i < _clients.size(); ++i) {
			if (_clients[i] != dead)
				continue;
			for (uint32_t j = i; j + 1 < _clients.size(); ++j)
				_clients[j] = _clients[j + 1];
			_clients.pop_back();
			if (dead->drop_reason) {
				char text[SocketAddress::TEXT_SIZE];
				dead->address.to_string(text);
				note_warning("Console client %s dropped: it %s", text, dead->drop_reason);
			}
			// A peer the server drops gets none of the output it has not taken.
			if (dead->drop_reason)
				dead->socket.close_with_reset();
			// Its dropped parse warnings are counted with those of all peers, and so is a first warning
			// that still waited (it waits with its peer only, so that those that leave cannot crowd out
			// the ones that stay).
			_parse_dropped += dead->warnings_dropped + (dead->first.holding() ? 1 : 0);
			peer_order::let_go(_firsts, dead->first);
			dead->warnings_dropped = 0;
			clear_queue(*dead);
			// A spare keeps its ring and queue, and input a pass or two took; input that a peak left
			// larger goes back.
			if (_spare_clients.size() < MAX_SPARE_CLIENTS) {
				dead->socket.close();
				dead->input.resize(0);
				if (dead->input.capacity() > SPARE_INPUT)
					dead->input.set_capacity(KEPT_BUFFER);
				_spare_clients.push_back(dead);
			} else {
				delete_object<Client>(*this, dead);
			}
			break;
		}
	}
	_dead_clients.resize(0);
}

// Warnings -----------------------------------------------------------------------------------------

void ConsoleServer::note_warning(const char *format, ...)
{
	CriticalSectionHolder hold(_lock);
	const double now = system::monotonic_seconds();
	if (now - _last_warning_time < WARNING_INTERVAL || _warning_count == MAX_KEPT_WARNINGS) {
		++_suppressed_warnings;
		return;
	}
	_last_warning_time = now;
	va_list args;
	va_start(args, format);
	std::vsnprintf(_warnings[_warning_count], sizeof _warnings[0], format, args);
	va_end(args);
	++_warning_count;
}

void ConsoleServer::log_warnings()
{
	char kept[MAX_KEPT_WARNINGS][sizeof _warnings[0]];
	uint32_t count;
	uint32_t suppressed;
	{
		CriticalSectionHolder hold(_lock);
		count = _warning_count;
		std::memcpy(kept, _warnings, sizeof kept);
		suppressed = _suppressed_warnings;
		_warning_count = 0;
		// Held-back warnings are counted until the next warning that is logged.
		if (count != 0)
			_suppressed_warnings = 0;
	}
	for (uint32_t i = 0; i < count; ++i)
		logging::warning(SYSTEM, "%s", kept[i]);
	if (count != 0 && suppressed != 0)
		logging::warning(SYSTEM, "%u more warnings about console peers held back", unsigned(suppressed));
}

// Waiting and queries ------------------------------------------------------------------------------

void ConsoleServer::wait_for_connection(float seconds)
{
	if (seconds <= 0 || is_relay_client())
		return;
	int64_t lap = performance_counter();
	float waited = 0;
	while (seconds > waited) {
		if (client_count() != 0)
			break;
		update();
		waited += float(lap_seconds(lap));
		system::sleep_milliseconds(1);
	}
	logging::info("Console", "Waited %f seconds for a console connection", double(waited));
}

uint32_t ConsoleServer::client_count()
{
	CriticalSectionHolder hold(_lock);
	return _clients.size();
}

ConsoleServer::Client &ConsoleServer::client(uint32_t index)
{
	CriticalSectionHolder hold(_lock);
	return *_clients[index];
}

uint32_t ConsoleServer::largest_pending_output()
{
	CriticalSectionHolder hold(_lock);
	uint32_t largest = 0;
	for (Client *c : _clients) {
		const uint32_t pending = c->output.ready_count() + c->queued();
		largest = pending > largest ? pending : largest;
	}
	return largest;
}

// Making ------------------------------------------------------------------------------------------

ConsoleServer *make_console_server(Allocator &allocator, uint16_t port, IPAddress bind_address)
{
	void *p = allocator.allocate(sizeof(ConsoleServer), 8);
	return p ? new (p) ConsoleServer(*memory_globals::default_allocator(), port, bind_address) : nullptr;
}

ConsoleServer *make_console_relay_client(
	Allocator &allocator, const char *host, uint16_t port, float wait_seconds)
{
	void *p = allocator.allocate(sizeof(ConsoleServer), 8);
	return p ? new (p) ConsoleServer(*memory_globals::default_allocator(), host, port, wait_seconds)
			 : nullptr;
}

void destroy_console_server(Allocator &allocator, ConsoleServer *server) { delete_object(allocator, server); }

} // namespace gorvane
