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
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/console_message.h"
#include "foundation/network/html_text.h"
#include "foundation/network/platform.h"
#include "foundation/network/web_server.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/collection_tools.h"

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
WebServerLimits console_limits()
{
	WebServerLimits limits;
	limits.max_message_size = 4u * 1024 * 1024;
	limits.max_total_input = 32ull * 1024 * 1024;
	limits.max_messages_per_update = 64;
	return limits;
}

// The web server drops a client whose unsent output passes twice the largest message.
uint32_t largest_frame() { return 2 * console_limits().max_message_size; }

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
	ConsoleServerImpl(PortRange range, IpAddress bind)
		: _allocator("console_server", memory_globals::default_allocator(), 1),
		  _message_allocator(_allocator), _receivers(_allocator), _http_hooks(_allocator),
		  _websocket_hooks(_allocator), _clients(_allocator), _messages(_allocator)
	{
		_web_server = WebServer::create(_allocator, range, bind, console_limits());
		_clock.lap();
	}

	~ConsoleServerImpl() override
	{
		WebServer::destroy(_allocator, _web_server);
		// Messages still queued were never dispatched.
		for (uint32_t i = 0; i < _messages.size(); ++i)
			free_message(_messages[i]);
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
		send_to_clients(frame, data_length > 0, pump, client);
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
		send_to_clients(frame, length > 0, pump, client);
	}

	void send_and_pump(DynamicConfigValue &message, int client) override
	{
		accept_clients();
		send_message(message, nullptr, 0, false, client);
		_web_server->send();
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
		dispatch_queue(false);
	}

	int wait(float seconds) override
	{
		CriticalSectionHolder hold(_listener_lock);
		return _web_server->wait(seconds);
	}

	bool update_and_dispatch_until_reboot() override
	{
		CriticalSectionHolder hold(_listener_lock);
		update();
		return dispatch_queue(true);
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
	// then waits for the count.
	void accept_clients()
	{
		++_accepting;
		if (!_could_accept_clients) {
			--_accepting;
			return;
		}
		_web_server->update();
		WebSocketEvent events[BATCH];
		int n;
		do {
			n = _web_server->websocket_events(
				ALL_CLIENTS, uint32_t(WebSocketEventType::OPEN), IdString64(), events, BATCH);
			n += _web_server->websocket_events(
				ALL_CLIENTS, uint32_t(WebSocketEventType::OPEN), root_path(), events + n, BATCH - n);
			CriticalSectionHolder hold(_connection_lock);
			for (int i = 0; i < n; ++i)
				_clients.push_back(events[i].client_id);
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
		_parse_pool = console_message::UPDATE_PARSE_POOL;
		answer_requests();
		handle_events();
		_parse_warnings.report_dropped(seconds());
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
			_clients.push_back(event.client_id);
			break;
		}
		case WebSocketEventType::TEXT:
		case WebSocketEventType::BINARY: queue_message(event); break;
		case WebSocketEventType::CLOSE:
		case WebSocketEventType::ERROR: {
			CriticalSectionHolder hold(_connection_lock);
			for (uint32_t i = 0; i < _clients.size(); ++i) {
				if (_clients[i] == event.client_id) {
					_clients.erase(_clients.begin() + i);
					break;
				}
			}
			break;
		}
		default: break;
		}
	}

	// The message is parsed in place and queued as it is; one that does not parse or passes its
	// budget gives its memory back at once. Read outside the connection lock: a message that does
	// not parse logs a warning, and logging sends under the log lock, which other threads hold
	// while they take the connection lock.
	void queue_message(const WebSocketEvent &event)
	{
		QueuedMessage *m = new_object<QueuedMessage>(_allocator, event.client_id, _message_allocator);
		if (!m)
			return;
		if (!read_message(event, *m)) {
			free_message(m);
			return;
		}
		CriticalSectionHolder hold(_connection_lock);
		_messages.push_back(m);
	}

	bool read_message(const WebSocketEvent &event, QueuedMessage &m)
	{
		const console_message::ParseBudget budget = {&_message_allocator, _parse_pool};
		bool read = false;
		if (event.event == WebSocketEventType::TEXT) {
			read = console_message::read_text(
				event.data, event.size, m.message, &_parse_warnings, seconds(), &budget);
		} else {
			Buffer binary;
			read = console_message::read_binary(
				event.data, event.size, m.message, &binary, &_parse_warnings, seconds(), &budget);
			if (read && binary.len > 0)
				m.binary = buffer::copy(_allocator, binary);
		}
		// A refused parse cost its time all the same.
		const uint64_t taken = _message_allocator.taken();
		const uint64_t beyond =
			taken > console_message::PARSE_ALLOWANCE ? taken - console_message::PARSE_ALLOWANCE : 0;
		_parse_pool -= beyond < _parse_pool ? beyond : _parse_pool;
		return read;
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

	// True when the queue ran empty, false when it stopped at a reboot command.
	bool dispatch_queue(bool stop_at_reboot)
	{
		bool reboot = false;
		for (;;) {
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

	// The caller holds the connection lock.
	void send_to_clients(StringStream &frame, bool binary, bool pump, int client)
	{
		const char *bytes = frame.c_str();
		for (uint32_t id : _clients) {
			if (client != -1 && uint32_t(client) != id)
				continue;
			if (binary)
				_web_server->websocket_send_binary(id, bytes, frame.size());
			else
				_web_server->websocket_send_text(id, bytes, frame.size());
		}
		if (pump)
			_web_server->send();
	}

	// Seconds since the server started (the clock of the parse warnings' limit). Under the listener
	// lock.
	double seconds()
	{
		_elapsed += _clock.lap();
		return _elapsed;
	}

	TraceAllocator _allocator;
	// The messages' trees: what each parse takes is counted against its budget.
	BudgetAllocator _message_allocator;
	WebServer *_web_server = nullptr;
	Clock _clock;
	double _elapsed = 0;
	// A client sending nothing but malformed messages must not flood the log (and every client).
	console_message::WarningLimit _parse_warnings;
	// What the parses of this update may still take beyond their allowances.
	uint64_t _parse_pool = console_message::UPDATE_PARSE_POOL;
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
	ConsoleServer *server = new_object<ConsoleServerImpl>(memory_globals::default_allocator(), range, bind);
	ConsoleServer::replace_instance(server);
	return server;
}

} // namespace gorvane
