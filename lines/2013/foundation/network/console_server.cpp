#include "foundation/network/console_server.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_text.h"
#include "foundation/profiler/profiler.h"
#include "foundation/timer/performance_counter.h"
#include "foundation/utility/logging.h"
#include "foundation/utility/system.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

const char *const SYSTEM = "ConsoleServer";
// Unread input kept per client: one frame of the largest length.
constexpr uint32_t MAX_INPUT = console_frame::HEADER_SIZE + ConsoleServer::MAX_FRAME_LENGTH;

char *copy_text(Allocator &a, const char *text)
{
	const uint32_t n = uint32_t(std::strlen(text)) + 1;
	char *copy = static_cast<char *>(a.allocate(n, 4));
	GV_ASSERT(copy != nullptr);
	std::memcpy(copy, text, n);
	return copy;
}

void append(Vector<char> &v, const void *bytes, uint32_t n)
{
	const uint32_t old = v.size();
	v.resize(old + n);
	if (n)
		std::memcpy(v.begin() + old, bytes, n);
}

void remove_front(Vector<char> &v, uint32_t n)
{
	if (n == 0)
		return;
	std::memmove(v.begin(), v.begin() + n, v.size() - n);
	v.resize(v.size() - n);
}

// The profiler scope of the synchronous write, on threads that record. It closes under the server
// lock, so its batch must not wait for the profiler (whose holder may be sending to this server).
struct OptionalScope
{
	ProfilerDeferredHandOver _deferred;
	explicit OptionalScope(const char *name) : _open(profiler::has_thread_profiler())
	{
		if (_open)
			profiler::begin_scope(name);
	}
	~OptionalScope()
	{
		if (_open && profiler::has_thread_profiler())
			profiler::end_scope();
	}
	bool _open;
};

} // namespace

// Frames cut under the lock, parsed after it: the bytes of their texts and payloads.
struct ConsoleServer::Pending
{
	struct Cut
	{
		uint32_t text;
		uint32_t text_length;
		uint32_t binary;
		uint32_t binary_length;
		bool has_binary;
	};
	explicit Pending(Allocator &a) : bytes(a), frames(a) {}
	Vector<char> bytes;
	Vector<Cut> frames;
};

ConsoleServer::Client::Client(Allocator &allocator, Socket &&s, SocketAddress a)
	: socket(static_cast<Socket &&>(s)), output(allocator, CLIENT_RING_SIZE), overflowed(false),
	  input(allocator), address(a), dead(false), drop_reason(nullptr)
{}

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
	  _port(port), _reconnect_counter(performance_counter()), _reconnect_seconds(0), _clients(*this),
	  _dead_clients(*this), _receivers(*this), _sync_write_timeout(SYNC_WRITE_TIMEOUT), _warning_count(0),
	  _suppressed_warnings(0), _last_warning_time(-WARNING_INTERVAL)
{
	_socket.set_mode_blocking(false);
	_socket.set_reuse_address(true);
	_socket.bind(SocketAddress(bind_address, port));
	_socket.listen(LISTEN_BACKLOG);
}

ConsoleServer::ConsoleServer(Allocator &backing, const char *relay_host, uint16_t port, float wait_seconds)
	: TraceAllocator("console_server", backing, true), _socket(SocketType::TCP), _relay_host(nullptr),
	  _port(port), _reconnect_counter(performance_counter()), _reconnect_seconds(0), _clients(*this),
	  _dead_clients(*this), _receivers(*this), _sync_write_timeout(SYNC_WRITE_TIMEOUT), _warning_count(0),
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
	const SocketAddress relay(IPAddress(_relay_host), _port);
	Socket s(SocketType::TCP);
	s.set_mode_blocking(false);
	bool connected = s.connect(relay);
	double waited = 0;
	while (!connected) {
		if (waited >= wait_seconds) {
			logging::error(SYSTEM,
				"Console relay %s %i did not answer within %g seconds; connecting again in the background",
				_relay_host, int(port), double(wait_seconds));
			return;
		}
		logging::info(SYSTEM, "Waiting for connection...");
		system::sleep_milliseconds(1000);
		waited += 1.0;
		// A refused attempt leaves the socket unusable; an attempt under way goes on.
		if (!Socket::error_in_progress() && Socket::last_error() != socket_error::ALREADY) {
			s = Socket(SocketType::TCP);
			s.set_mode_blocking(false);
		}
		connected = s.connect(relay);
	}
	add_client(static_cast<Socket &&>(s), relay);
}

ConsoleServer::~ConsoleServer()
{
	for (Client *c : _clients)
		delete_object<Client>(*this, c);
	_clients.set_capacity(0);
	_dead_clients.set_capacity(0);
	deallocate(_relay_host);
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
	Vector<char> frame(*this);
	frame.reserve(size > 0 ? 0x4000 : 0x4e0);
	{
		StringStream text(*this);
		text.reserve(size + 1024);
		JsonWriter::write(message, text, true);
		Vector<char> safe(*this);
		console_text::escape_json(text.begin(), text.size(), safe);
		console_frame::build(frame, safe.begin(), safe.size(), data, size);
	}
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client &client = *_clients[i];
		if (client.dead)
			continue;
		if (client.can_fit(frame.size()))
			client.write(frame.begin(), frame.size());
		else
			sync_write_to_client(client, frame.begin(), frame.size());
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
	if (client.can_fit(size))
		client.write(data, size);
	else
		sync_write_to_client(client, data, size);
}

void ConsoleServer::sync_write_to_client(Client &client, const void *data, uint32_t size)
{
	OptionalScope scope("ConsoleServer::sync_write_to_client");
	CriticalSectionHolder hold(_lock);
	if (client.dead)
		return;
	client.socket.set_send_timeout(_sync_write_timeout);
	client.socket.set_mode_blocking(true);
	sync_write(client, data, size);
	client.socket.set_mode_blocking(false);
	client.socket.set_send_timeout(0);
}

// A blocking send that times out reports would-block: the peer stopped reading.
void ConsoleServer::sync_write(Client &client, const void *data, uint32_t size)
{
	static const char *const STOPPED = "stopped reading (a blocking write timed out)";
	while (uint32_t n = client.output.ready_size()) {
		const int32_t sent = client.socket.send(client.output.peek(n), n);
		if (sent < 0) {
			mark_dead(client, Socket::error_would_block() ? STOPPED : nullptr);
			return;
		}
		client.output.read(uint32_t(sent));
	}
	const char *p = static_cast<const char *>(data);
	while (size != 0) {
		const int32_t sent = client.socket.send(p, size);
		if (sent < 0) {
			mark_dead(client, Socket::error_would_block() ? STOPPED : nullptr);
			return;
		}
		p += sent;
		size -= uint32_t(sent);
	}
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
	TempAllocator ta;
	Pending pending(ta);
	{
		CriticalSectionHolder hold(_lock);
		update_connections();
		receive_input();
		get_input(pending);
		flush_output();
		remove_dead_clients();
	}
	log_warnings();
	for (const Pending::Cut &cut : pending.frames) {
		DynamicConfigValue message(ta);
		if (!try_parse_simplified_json(pending.bytes.begin() + cut.text, cut.text_length, message))
			continue;
		if (cut.has_binary && cut.text_length != 0) {
			if (!message.is_object() && !message.is_nil()) {
				logging::warning(SYSTEM, "A console message with a binary payload is not an object; dropped");
				continue;
			}
			message["binary-data"].set_data(pending.bytes.begin() + cut.binary, cut.binary_length);
		}
		console_text::repair_message(message);
		dispatch_message(message);
	}
}

void ConsoleServer::update_network()
{
	CriticalSectionHolder hold(_lock);
	update_connections();
	receive_input();
	flush_output();
}

void ConsoleServer::update_connections()
{
	if (!is_relay_client()) {
		Socket s;
		SocketAddress from;
		_socket.accept(s, from);
		if (s.is_valid())
			add_client(static_cast<Socket &&>(s), from);
		return;
	}
	if (_clients.size() != 0)
		return;
	_reconnect_seconds += lap_seconds(_reconnect_counter);
	if (_reconnect_seconds < RECONNECT_INTERVAL)
		return;
	_reconnect_seconds = 0;
	try_reconnect();
}

void ConsoleServer::try_reconnect()
{
	if (!relay_address_valid())
		return;
	const SocketAddress relay(IPAddress(_relay_host), _port);
	Socket s(SocketType::TCP);
	s.set_mode_blocking(false);
	for (uint32_t i = 0; i < RECONNECT_TRIES; ++i) {
		if (s.connect(relay)) {
			add_client(static_cast<Socket &&>(s), relay);
			return;
		}
	}
}

void ConsoleServer::add_client(Socket &&socket, SocketAddress address)
{
	if (_clients.size() >= MAX_CLIENTS) {
		char text[SocketAddress::TEXT_SIZE];
		address.to_string(text);
		note_warning("Console connection from %s refused: %u clients are connected already", text,
			unsigned(MAX_CLIENTS));
		return;
	}
	Client *client = new_object<Client>(*this, *this, static_cast<Socket &&>(socket), address);
	GV_ASSERT(client != nullptr);
	_clients.push_back(client);
}

void ConsoleServer::receive_input()
{
	for (Client *c : _clients) {
		if (!c->dead)
			receive_from(*c);
	}
}

void ConsoleServer::receive_from(Client &client)
{
	uint32_t budget = RECEIVE_BUDGET;
	char buffer[RECEIVE_CHUNK];
	while (budget != 0 && client.input.size() < MAX_INPUT) {
		const uint32_t want = budget < RECEIVE_CHUNK ? budget : RECEIVE_CHUNK;
		const int32_t got = client.socket.recv(buffer, want);
		if (got > 0) {
			append(client.input, buffer, uint32_t(got));
			budget -= uint32_t(got);
			continue;
		}
		// 0: the peer closed; any error but would-block: the connection is gone.
		if (got == 0 || !Socket::error_would_block())
			mark_dead(client, nullptr);
		return;
	}
	char text[SocketAddress::TEXT_SIZE];
	client.address.to_string(text);
	note_warning("Console client %s sends faster than it is read; the rest waits for later updates", text);
}

void ConsoleServer::get_input(Pending &pending)
{
	for (Client *c : _clients) {
		if (c->dead)
			continue;
		uint32_t used = 0;
		while (true) {
			console_frame::Frame frame;
			const console_frame::Status status =
				console_frame::next(c->input.begin() + used, c->input.size() - used, MAX_FRAME_LENGTH, frame);
			if (status == console_frame::Status::INCOMPLETE)
				break;
			if (status == console_frame::Status::MALFORMED) {
				mark_dead(*c, "sent a malformed or oversized frame");
				break;
			}
			// Padding belongs to no message.
			uint32_t text_length = frame.text_length;
			while (text_length != 0 && frame.text[text_length - 1] == '\0')
				--text_length;
			Pending::Cut cut;
			cut.has_binary = frame.has_binary;
			cut.text = pending.bytes.size();
			cut.text_length = text_length;
			append(pending.bytes, frame.text, text_length);
			cut.binary = pending.bytes.size();
			cut.binary_length = frame.binary_length;
			append(pending.bytes, frame.binary, frame.binary_length);
			pending.frames.push_back(cut);
			used += frame.size;
		}
		remove_front(c->input, used);
	}
}

void ConsoleServer::flush_output()
{
	for (Client *c : _clients) {
		if (c->dead)
			continue;
		if (c->overflowed) {
			mark_dead(*c, nullptr);
			continue;
		}
		while (uint32_t n = c->output.ready_size()) {
			const int32_t sent = c->socket.send(c->output.peek(n), n);
			if (sent > 0) {
				c->output.read(uint32_t(sent));
				continue;
			}
			if (sent < 0 && !Socket::error_would_block())
				mark_dead(*c, nullptr);
			break;
		}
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
			delete_object<Client>(*this, dead);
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
	for (Client *c : _clients)
		largest = c->output.ready_count() > largest ? c->output.ready_count() : largest;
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
