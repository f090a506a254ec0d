#include "foundation/network/console_server.h"

#include <errno.h>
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

namespace gorvane {

namespace {

std::atomic<ConsoleServer *> g_instance{nullptr};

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

void forward_log(DynamicConfigValue &object, Allocator &allocator)
{
	ConsoleServer *server = g_instance.load();
	if (!server)
		return;
	server->update_connections();
	if (server->connection_count() >= 1)
		server->send_with_binary_data(object, nullptr, 0, 0, &allocator);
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

uint32_t utf8_sequence(const unsigned char *p, uint32_t left)
{
	const unsigned char c = p[0];
	const uint32_t n = c >= 0xC2 && c <= 0xDF ? 2
		: c >= 0xE0 && c <= 0xEF              ? 3
		: c >= 0xF0 && c <= 0xF4              ? 4
											  : 0;
	if (n == 0 || n > left)
		return 0;
	for (uint32_t i = 1; i < n; ++i)
		if ((p[i] & 0xC0) != 0x80)
			return 0;
	return n;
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
		const uint32_t sequence = c >= 0x80 ? utf8_sequence(p + i, n - i) : 0;
		if (sequence) {
			for (uint32_t k = 0; k < sequence; ++k)
				out.push_back(char(p[i + k]));
			i += sequence;
			continue;
		}
		char escaped[8];
		const int len = c == '\\' ? std::snprintf(escaped, sizeof(escaped), "\\\\")
								  : std::snprintf(escaped, sizeof(escaped), "\\x%02x", unsigned(c));
		for (int k = 0; k < len; ++k)
			out.push_back(escaped[k]);
		++i;
	}
}

} // namespace console_server

ConsoleServer::ConsoleServer(Allocator &allocator, const ConsoleServerSettings &settings)
	: _allocator(&allocator), _settings(settings), _clients(allocator), _clients_to_remove(allocator),
	  _receivers(allocator), _messages(allocator)
{
	if (_settings.relay_mode)
		return;
	_listen_socket = Socket(Socket::TCP);
	if (!_listen_socket.listen(_settings.listen, 16)) {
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

void ConsoleServer::add_client(Socket &&s)
{
	if (_clients.size() >= _settings.max_clients) {
		s.close();
		return;
	}
	s.set_mode_blocking(false);
	Client *c =
		make_object<Client>(*_allocator, *_allocator, static_cast<Socket &&>(s), _settings.client_ring_size);
	_clients.push_back(c);
}

void ConsoleServer::update_connections()
{
	CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update_connections");
	if (!_settings.relay_mode) {
		if (!_listen_socket.is_valid())
			return;
		Socket s;
		SocketAddress address;
		_listen_socket.accept(s, address);
		if (s.is_valid())
			add_client(static_cast<Socket &&>(s));
		return;
	}
	if (_clients.size() > 0)
		return;
	const double now = now_seconds();
	if (_last_connect > 0)
		_connect_wait += now - _last_connect;
	_last_connect = now;
	if (_connect_wait < 0.5)
		return;
	_connect_wait = 0;
	Socket s(Socket::TCP);
	s.set_mode_blocking(false);
	for (int attempt = 0; attempt < 3; ++attempt) {
		if (s.connect(_settings.relay)) {
			add_client(static_cast<Socket &&>(s));
			return;
		}
		sleep_ms(1);
	}
	s.close();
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

void ConsoleServer::read_clients()
{
	char buffer[2048];
	// By index: a log line written here may reach update_connections, which appends clients.
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		if (queued(c))
			continue;
		uint32_t taken = 0;
		// A bounded read per update: one busy client cannot hold up the others.
		while (taken < _settings.read_budget) {
			const int32_t n = c->socket.recv(buffer, sizeof(buffer));
			if (n > 0) {
				const uint32_t at = c->input.size();
				c->input.resize(at + uint32_t(n));
				std::memcpy(c->input.begin() + at, buffer, uint32_t(n));
				taken += uint32_t(n);
				continue;
			}
			// The peer closed (nothing more will come) or the connection failed.
			if (n == 0 || !Socket::would_block())
				queue_removal(c);
			break;
		}
		if (taken >= _settings.read_budget) {
			const double now = now_seconds();
			if (now - _last_flood_warning > 1.0) {
				_last_flood_warning = now;
				logging::log_undecorated(LOG_WARNING, "ConsoleServer",
					"A console client sends faster than it is read; its input waits for the next update");
			}
		}
	}
}

void ConsoleServer::hand_over_http_clients()
{
	bool handed = false;
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		if (queued(c) || c->input.size() < 4 || std::memcmp(c->input.begin(), "GET ", 4) != 0)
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
	text.resize(sizeof(prefix) - 1);
	std::memcpy(text.begin(), prefix, sizeof(prefix) - 1);
	console_server::escape_peer_text(error, uint32_t(std::strlen(error)), text);
	text.push_back(0);
	logging::log_undecorated(LOG_ERROR, "ConsoleServer", text.begin());
	if (++c.bad_messages >= _settings.max_bad_messages)
		queue_removal(&c);
}

void ConsoleServer::get_input()
{
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		uint32_t used = 0;
		while (!queued(c)) {
			console_frame::View frame;
			const console_frame::Status status = console_frame::decode(
				c->input.begin() + used, c->input.size() - used, _settings.max_frame, frame);
			if (status == console_frame::INCOMPLETE)
				break;
			if (status == console_frame::BAD) {
				logging::log_undecorated(
					LOG_ERROR, "ConsoleServer", "Console client sent a malformed frame; dropped");
				queue_removal(c);
				break;
			}
			used += uint32_t(frame.frame_size);
			DynamicConfigValue message(*_allocator);
			const char *error = parse_simplified_json({frame.text, frame.text_size}, message);
			if (error) {
				report_bad_message(*c, error);
				continue;
			}
			if (frame.data && frame.text_size) {
				if (message.is_nil())
					message.set_empty_object();
				if (message.is_object())
					message["binary-data"].set_data(frame.data, frame.data_size);
			}
			_messages.resize(_messages.size() + 1);
			_messages.back().take(message);
		}
		if (used) {
			std::memmove(c->input.begin(), c->input.begin() + used, c->input.size() - used);
			c->input.resize(c->input.size() - used);
		}
	}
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

bool ConsoleServer::send_ring(Client &c, bool blocking)
{
	while (c.output.ready_size() > 0) {
		const char *bytes;
		const uint32_t n = c.output.peek(bytes);
		const int32_t sent = c.socket.send(bytes, int32_t(n));
		if (sent > 0) {
			c.output.read(uint32_t(sent));
			continue;
		}
		if (!blocking && sent < 0 && Socket::would_block())
			return false;
		queue_removal(&c);
		return false;
	}
	return true;
}

bool ConsoleServer::flush_clients()
{
	bool nothing_left = true;
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client *c = _clients[i];
		if (queued(c))
			continue;
		if (c->failed) {
			queue_removal(c);
			continue;
		}
		if (!send_ring(*c, false) && !queued(c))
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
			c->socket.close();
			delete_object(*_allocator, c);
			break;
		}
	}
	_clients_to_remove.clear();
}

void ConsoleServer::update()
{
	Vector<DynamicConfigValue> messages(*_allocator);
	{
		CriticalSectionHolder hold(_lock, "gorvane::ConsoleServer::update");
		update_connections();
		read_clients();
		hand_over_http_clients();
		get_input();
		flush_clients();
		remove_clients();
		messages = static_cast<Vector<DynamicConfigValue> &&>(_messages);
	}
	for (DynamicConfigValue &m : messages)
		dispatch(m);
	if (_web_console)
		_web_console->update();
}

void ConsoleServer::sync_write_to_client(Client &c, const char *bytes, uint32_t n)
{
	static const uint64_t token =
		profiler::make_token("engine", "ConsoleServer::sync_write_to_client", 0xff0000);
	profiler::Scope scope(token);
	// A peer that stops reading is dropped after the time-out instead of blocking the sender.
	c.socket.set_mode_blocking(true);
	c.socket.set_send_timeout(_settings.send_timeout);
	if (send_ring(c, true)) {
		uint32_t done = 0;
		while (done < n) {
			const int32_t sent = c.socket.send(bytes + done, int32_t(n - done));
			if (sent <= 0) {
				queue_removal(&c);
				break;
			}
			done += uint32_t(sent);
		}
	}
	if (!queued(&c)) {
		c.socket.set_mode_blocking(false);
		return;
	}
	// Said on this process's own log line only: sending it to the other clients from here
	// could block on them in turn.
	char text[128];
	std::snprintf(text, sizeof(text),
		"A console client took no messages for %.1f seconds (or its connection failed); it is dropped",
		_settings.send_timeout);
	LogStream line(LOG_WARNING);
	line.write_line(LOG_WARNING, "ConsoleServer", text);
}

void ConsoleServer::write_to_client(Client &c, const char *bytes, uint32_t n, int32_t mode)
{
	if (!bytes || n == 0 || queued(&c))
		return;
	if (c.output.can_fit(n)) {
		c.output.write(bytes, n);
		return;
	}
	if (mode == 2) {
		c.failed = true;
		return;
	}
	sync_write_to_client(c, bytes, n);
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
	for (uint32_t i = 0; i < _clients.size(); ++i)
		write_to_client(*_clients[i], frame.begin(), frame.size(), mode);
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
