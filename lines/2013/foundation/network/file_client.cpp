#include "foundation/network/file_client.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_text.h"
#include "foundation/network/file_client_input_buffer.h"
#include "foundation/network/network.h"
#include "foundation/utility/logging.h"
#include "foundation/utility/system.h"

#include <cstdio>
#include <cstring>

namespace gorvane {
namespace {

const char *const SYSTEM = "FileClient";
const char *const PLATFORM = "win32";

FileClientSettings settings{14040, 30.0f, 30.0f};

FileClient *the_client = nullptr;

uint32_t milliseconds(float seconds) { return seconds <= 0 ? 0 : uint32_t(seconds * 1000.0f); }

// The member when the reply has it with the kind, else null (and the reason logged).
const DynamicConfigValue *reply_member(
	const FileClientRequest &r, const char *command, const char *key, DynamicConfigValue::Kind kind)
{
	const DynamicConfigValue &member = r.message[key];
	if (member.kind() == kind)
		return &member;
	logging::error(SYSTEM, "The file server's reply to \"%s\" has no usable \"%s\"", command, key);
	return nullptr;
}

// Removes v[i] by moving the last record into its place.
void remove_at(Vector<FileClientRequest> &v, uint32_t i)
{
	if (i + 1 != v.size())
		v[i] = v.back();
	v.pop_back();
}

bool routed_exists(const char *path) { return the_client && the_client->exists(path); }

uint32_t routed_size(const char *path)
{
	const int32_t size = the_client ? the_client->size(path) : -1;
	return size < 0 ? 0 : uint32_t(size);
}

SharedPtr<InputBuffer> routed_open_input(const char *path, Allocator &allocator)
{
	return the_client ? the_client->open_input(path, allocator) : SharedPtr<InputBuffer>();
}

const FileClientRoutes routes{routed_exists, routed_size, routed_open_input};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The reader keeps integers in 32 bits and wraps larger ones (2^32 + 10 would read as 10), so a
// reply is refused when a number in it, outside its strings, lies beyond them. Bare words (keys
// that hold digits) are not numbers.
bool numbers_fit_32_bits(const char *text, uint32_t n)
{
	const char *p = text;
	const char *end = text + n;
	while (p < end) {
		if (end - p >= 3 && std::memcmp(p, "\"\"\"", 3) == 0) {
			const char *close = p + 3;
			while (end - close >= 3 && std::memcmp(close, "\"\"\"", 3) != 0)
				++close;
			p = end - close >= 3 ? close + 3 : end;
		} else if (*p == '"') {
			for (++p; p < end && *p != '"'; ++p)
				p += *p == '\\' ? 1 : 0;
			++p;
		} else if (is_digit(*p) && (p == text || !is_word(p[-1]))) {
			const bool negative = p != text && p[-1] == '-';
			uint64_t value = 0;
			for (; p < end && is_digit(*p); ++p) {
				value = value * 10 + uint64_t(*p - '0');
				if (value > 0x80000000ull)
					return false;
			}
			if (value == 0x80000000ull && !negative)
				return false;
		} else {
			++p;
		}
	}
	return true;
}

void destroy_client();

} // namespace

void set_file_client_settings(FileClientSettings limits) { settings = limits; }
FileClientSettings file_client_settings() { return settings; }

FileClient::FileClient(ThreadManager &threads, Allocator &allocator)
	: _threads(&threads), _allocator("FileClient", allocator, true),
	  _worker(ThreadManager::NO_THREAD), _worker_handle{pthread_t(), false}, _quit(false),
	  _wakeup(true, false, "file client thread wakeup"), _queue(_allocator), _queue_head(0), _queue_count(0),
	  _pending(_allocator), _replies(_allocator), _broken(false), _output(_allocator, OUTPUT_RING_BYTES),
	  _input(_allocator, INPUT_RING_BYTES), _scratch(_allocator), _data(_allocator), _next_id(0),
	  _settings(settings)
{
	_scratch.resize(SCRATCH_BYTES);
	std::memset(_scratch.begin(), 0, SCRATCH_BYTES);
	_data.reserve(MAX_READ);
}

FileClient::~FileClient()
{
	if (_worker_handle.valid) {
		_quit = true;
		_wakeup.set();
		thread_manager::wait_for_thread(_worker_handle);
	}
	for (Vector<FileClientRequest> *list : {&_queue, &_pending, &_replies}) {
		for (FileClientRequest &r : *list)
			delete_object(_allocator, r.done);
		list->set_capacity(0);
	}
	_scratch.set_capacity(0);
	_data.set_capacity(0);
	_socket.close();
}

bool FileClient::open_socket()
{
	_socket = Socket(SocketType::TCP);
	_socket.set_mode_blocking(false);
	return _socket.is_valid();
}

// One connect attempt: true once connected. A connect under way gets up to a second to finish.
bool FileClient::connect_socket(SocketAddress address)
{
	if (_socket.connect(address))
		return true;
	if (Socket::error_would_block() || Socket::error_in_progress() ||
		Socket::last_error() == socket_error::ALREADY) {
		Socket::select(0, nullptr, 1, &_socket, 1.0f);
		if (_socket.connect(address))
			return true;
	}
	// A refused socket cannot be tried again: the next attempt gets a fresh one.
	open_socket();
	return false;
}

bool FileClient::connect(
	const char *project, bool bundled, SocketAddress address, int32_t, bool, const char *, int32_t, bool)
{
	if (!open_socket())
		return false;
	const double give_up = system::monotonic_seconds() + _settings.connect_seconds;
	for (;;) {
		logging::info(SYSTEM, "Trying to connect to File Server..");
		const double attempt = system::monotonic_seconds();
		if (connect_socket(address))
			break;
		const double now = system::monotonic_seconds();
		if (now >= give_up) {
			char text[SocketAddress::TEXT_SIZE];
			address.to_string(text);
			logging::error(
				SYSTEM, "No file server at %s within %g seconds", text, double(_settings.connect_seconds));
			return false;
		}
		const double wait = attempt + 1.0 - now;
		if (wait > 0)
			system::sleep_milliseconds(uint32_t(wait * 1000.0));
	}
	logging::info(SYSTEM, "Connected!");

	_worker = _threads->create_thread("file_client", worker_entry, this, 0);
	if (_worker == ThreadManager::NO_THREAD)
		return false;
	_worker_handle = _threads->thread_handle(_worker);

	FileClientRequest r(_allocator);
	r.message["command"].set_string("connect");
	r.message["platform"].set_string(PLATFORM);
	r.message["project"].set_string(project);
	r.message["bundled"].set_bool(bundled);
	if (!call(r))
		return false;
	const DynamicConfigValue *success = reply_member(r, "connect", "success", DynamicConfigValue::BOOL);
	return success && success->to_bool();
}

bool FileClient::connected()
{
	CriticalSectionHolder hold(_request_lock);
	return !_broken;
}

void FileClient::request(FileClientRequest &r)
{
	{
		CriticalSectionHolder hold(_id_lock);
		// Ids stay within what a reply's 32-bit integer carries.
		r.id = _next_id;
		_next_id = (_next_id + 1) & 0x7fffffff;
	}
	r.message["id"].set_integer(int32_t(r.id));
	r.done = new_object<Event>(_allocator, true, false, "file client request data ready");
	r.failed = false;
	CriticalSectionHolder hold(_request_lock);
	if (_broken) {
		fail_record(r);
		return;
	}
	queue_push(r);
	_wakeup.set();
}

bool FileClient::wait_reply(FileClientRequest &r)
{
	if (!r.done)
		return false;
	r.done->wait(milliseconds(_settings.reply_seconds));
	bool answered = false;
	{
		CriticalSectionHolder hold(_request_lock);
		for (uint32_t i = 0; i < _replies.size(); ++i) {
			if (_replies[i].id != r.id)
				continue;
			answered = !_replies[i].failed;
			if (answered)
				r.message = _replies[i].message;
			r.target = _replies[i].target;
			remove_at(_replies, i);
			break;
		}
		if (!answered)
			cancel(r.id);
	}
	delete_object(_allocator, r.done);
	r.done = nullptr;
	return answered;
}

bool FileClient::call(FileClientRequest &r)
{
	request(r);
	const bool answered = wait_reply(r);
	if (!answered)
		logging::error(SYSTEM, "No answer from the file server to request %u", unsigned(r.id));
	return answered;
}

// Under the request lock. A request still queued or pending forgets its caller: a queued one is
// never sent, a pending one's reply, when it comes, is dropped as unknown.
void FileClient::cancel(uint32_t id)
{
	for (uint32_t i = 0; i < _queue_count; ++i) {
		FileClientRequest &q = _queue[(_queue_head + i) % _queue.size()];
		if (q.id == id)
			q.done = nullptr, q.target = nullptr;
	}
	if (FileClientRequest *p = find_pending(id))
		remove_pending(p);
}

// Under the request lock: r goes to the reply list as failed and its caller wakes.
void FileClient::fail_record(FileClientRequest &r)
{
	if (!r.done)
		return;
	_replies.resize(_replies.size() + 1);
	FileClientRequest &listed = _replies.back();
	listed.id = r.id;
	listed.done = r.done;
	listed.failed = true;
	r.done->set();
}

FileClientRequest *FileClient::find_pending(uint32_t id)
{
	for (FileClientRequest &p : _pending)
		if (p.id == id)
			return &p;
	return nullptr;
}

void FileClient::remove_pending(FileClientRequest *p) { remove_at(_pending, uint32_t(p - _pending.begin())); }

void FileClient::queue_push(const FileClientRequest &r)
{
	if (_queue_count == _queue.size()) {
		// Grow, keeping the order: the held records move to the front.
		const uint32_t old = _queue.size();
		Vector<FileClientRequest> bigger(_allocator);
		bigger.resize(old * 2 < 16 ? 16 : old * 2);
		for (uint32_t i = 0; i < _queue_count; ++i)
			bigger[i] = _queue[(_queue_head + i) % old];
		_queue.swap(bigger);
		_queue_head = 0;
	}
	_queue[(_queue_head + _queue_count) % _queue.size()] = r;
	++_queue_count;
}

bool FileClient::queue_pop(FileClientRequest &r)
{
	if (_queue_count == 0)
		return false;
	FileClientRequest &head = _queue[_queue_head];
	r = head;
	head.message.set_nil(_allocator);
	head.done = nullptr;
	_queue_head = (_queue_head + 1) % _queue.size();
	--_queue_count;
	return true;
}

// --- the worker ---

void FileClient::worker_entry(void *client) { static_cast<FileClient *>(client)->worker_loop(); }

void FileClient::worker_loop()
{
	while (!_quit) {
		_wakeup.wait();
		if (_quit)
			break;
		send_one();
		if (!receive_one()) {
			bool waiting;
			{
				CriticalSectionHolder hold(_request_lock);
				waiting = !_pending.empty() && !_broken;
			}
			if (waiting && wait_for_reply(1.0f))
				receive();
		}
		CriticalSectionHolder hold(_request_lock);
		if (_queue_count == 0 && _pending.empty())
			_wakeup.reset();
	}
}

void FileClient::send_one()
{
	FileClientRequest r(_allocator);
	{
		CriticalSectionHolder hold(_request_lock);
		do {
			if (!queue_pop(r))
				return;
		} while (!r.done);
		_pending.push_back(r);
	}
	StringStream text(_allocator);
	JsonWriter::write(r.message, text, true);
	text << '\n';
	if (!_output.write(text.begin(), text.size())) {
		logging::error(SYSTEM, "Output ring buffer too small!");
		CriticalSectionHolder hold(_request_lock);
		if (FileClientRequest *p = find_pending(r.id)) {
			fail_record(*p);
			remove_pending(p);
		}
		return;
	}
	const uint32_t n = _output.size();
	if (_scratch.size() < n)
		_scratch.resize(n);
	_output.read(_scratch.begin(), n);
	if (!send_all(_scratch.begin(), n))
		fail_connection("connection dropped..");
}

// Sends everything, waiting for room at most the reply time limit.
bool FileClient::send_all(const uint8_t *bytes, uint32_t n)
{
	const double give_up = system::monotonic_seconds() + _settings.reply_seconds;
	while (n > 0) {
		const int32_t sent = _socket.send(bytes, n);
		if (sent > 0) {
			bytes += sent;
			n -= uint32_t(sent);
			continue;
		}
		if (sent < 0 && !Socket::error_would_block())
			return false;
		if (system::monotonic_seconds() >= give_up || _quit)
			return false;
		Socket::select(0, nullptr, 1, &_socket, 1.0f);
	}
	return true;
}

bool FileClient::wait_readable(float seconds) { return Socket::select(1, &_socket, 0, nullptr, seconds) > 0; }

// Waits for the socket to become readable, but no longer than until a new request is queued, so a
// request never waits behind another one's reply.
bool FileClient::wait_for_reply(float seconds)
{
	const double give_up = system::monotonic_seconds() + seconds;
	do {
		if (wait_readable(0.01f))
			return true;
		CriticalSectionHolder hold(_request_lock);
		if (_queue_count > 0)
			return false;
	} while (!_quit && system::monotonic_seconds() < give_up);
	return false;
}

// Moves what the socket holds into the input ring, as far as the ring has room (a full ring is read
// again once replies made room). False when the connection failed.
bool FileClient::receive()
{
	for (;;) {
		uint32_t room = _input.free_space();
		if (room > _scratch.size())
			room = _scratch.size();
		if (room == 0)
			return true;
		const int32_t n = _socket.recv(_scratch.begin(), room);
		if (n > 0) {
			_input.write(_scratch.begin(), uint32_t(n));
			continue;
		}
		if (n < 0 && Socket::error_would_block())
			return true;
		fail_connection(n == 0 ? "connection dropped.. (closed by the file server)" : "connection dropped..");
		return false;
	}
}

// Moves n bytes of reply data from the input ring to `out` (or nowhere for null), receiving as they
// come. False when the connection failed or the data stopped for the reply time limit.
bool FileClient::take_data(uint32_t n, uint8_t *out)
{
	double give_up = system::monotonic_seconds() + _settings.reply_seconds;
	while (n > 0) {
		uint32_t piece = _input.size() < n ? _input.size() : n;
		if (piece > 0) {
			if (out) {
				_input.read(out, piece);
				out += piece;
			} else {
				uint8_t sink[4096];
				piece = piece < sizeof sink ? piece : uint32_t(sizeof sink);
				_input.read(sink, piece);
			}
			n -= piece;
			give_up = system::monotonic_seconds() + _settings.reply_seconds;
			continue;
		}
		if (_quit)
			return false;
		if (system::monotonic_seconds() >= give_up) {
			fail_connection("The file server stopped sending reply data");
			return false;
		}
		if (wait_readable(1.0f) && !receive())
			return false;
	}
	return true;
}

bool FileClient::receive_one()
{
	if (!receive())
		return false;
	const uint32_t line_end = _input.find('\n');
	if (line_end == _input.size()) {
		if (_input.free_space() == 0)
			fail_connection("A reply line of the file server is longer than the input ring");
		return false;
	}
	const uint32_t n = line_end + 1;
	uint32_t size = _scratch.size();
	while (size < n)
		size *= 2;
	_scratch.resize(size);
	_input.read(_scratch.begin(), n);
	// An empty line carries nothing.
	if (n == 1)
		return true;

	const char *line = reinterpret_cast<const char *>(_scratch.begin());
	if (!numbers_fit_32_bits(line, n - 1)) {
		fail_connection("A reply of the file server holds a number beyond 32 bits");
		return true;
	}
	DynamicConfigValue reply(_allocator);
	char report[256];
	if (!try_parse_simplified_json(line, n - 1, reply, report, sizeof report) || !reply.is_object()) {
		// The report quotes the server's bytes.
		if (report[0])
			logging::warning("Json Parser", "%s", console_text::LogText(report, _allocator).c_str());
		fail_connection("A reply of the file server does not read as an object");
		return true;
	}
	const DynamicConfigValue &read_only = reply;
	const DynamicConfigValue &id = read_only["id"];
	const DynamicConfigValue &data = read_only["data"];
	if (!id.is_integer() || id.to_integer() < 0 || !(data.is_nil() || data.is_integer()) ||
		(data.is_integer() && (data.to_integer() < 0 || uint32_t(data.to_integer()) > MAX_READ))) {
		fail_connection("A reply of the file server has no request id or a bad data count");
		return true;
	}
	const uint32_t data_bytes = data.is_integer() ? uint32_t(data.to_integer()) : 0;

	uint32_t room = 0;
	{
		CriticalSectionHolder hold(_request_lock);
		if (const FileClientRequest *p = find_pending(uint32_t(id.to_integer())))
			room = p->target ? p->target_size : 0;
	}
	const bool accepted = data_bytes <= room;
	_data.resize(data_bytes);
	if (!take_data(data_bytes, accepted ? _data.begin() : nullptr))
		return true;
	deliver(reply, uint32_t(id.to_integer()), data_bytes, accepted);
	return true;
}

// Lists the reply and wakes its caller, when it still waits. Data the request cannot take fails it.
void FileClient::deliver(
	const DynamicConfigValue &reply, uint32_t id, uint32_t data_bytes, bool data_accepted)
{
	const bool refused = data_bytes > 0 && !data_accepted;
	{
		CriticalSectionHolder hold(_request_lock);
		FileClientRequest *p = find_pending(id);
		if (!p)
			return;
		if (p->done) {
			_replies.resize(_replies.size() + 1);
			FileClientRequest &listed = _replies.back();
			listed.id = id;
			listed.target = p->target;
			listed.done = p->done;
			listed.failed = refused;
			if (!refused) {
				listed.message = reply;
				if (data_bytes > 0)
					std::memcpy(p->target, _data.begin(), data_bytes);
			}
			p->done->set();
		}
		remove_pending(p);
	}
	if (refused)
		logging::error(SYSTEM, "The file server sent %u bytes that request %u cannot take",
			unsigned(data_bytes), unsigned(id));
}

void FileClient::fail_connection(const char *reason)
{
	bool first;
	{
		CriticalSectionHolder hold(_request_lock);
		first = !_broken;
		_broken = true;
		FileClientRequest r(_allocator);
		while (queue_pop(r))
			fail_record(r);
		for (FileClientRequest &p : _pending)
			fail_record(p);
		_pending.resize(0);
	}
	if (first)
		logging::error(SYSTEM, "%s", reason);
}

// --- queries ---

bool FileClient::ask_exists(const char *file, bool &exists)
{
	FileClientRequest r(_allocator);
	r.message["command"].set_string("exists");
	r.message["file"].set_string(file);
	if (!call(r))
		return false;
	const DynamicConfigValue *member = reply_member(r, "exists", "exists", DynamicConfigValue::BOOL);
	if (member)
		exists = member->to_bool();
	return member != nullptr;
}

bool FileClient::exists(const char *file)
{
	bool found = false;
	return ask_exists(file, found) && found;
}

int32_t FileClient::size(const char *file)
{
	FileClientRequest r(_allocator);
	r.message["command"].set_string("size");
	r.message["file"].set_string(file);
	if (!call(r))
		return -1;
	const DynamicConfigValue *member = reply_member(r, "size", "size", DynamicConfigValue::INTEGER);
	if (!member)
		return -1;
	if (member->to_integer() < 0)
		logging::error(SYSTEM, "The file server gives %s a negative size", file);
	return member->to_integer() < 0 ? -1 : member->to_integer();
}

DynamicString FileClient::hash(const char *file)
{
	DynamicString text(_allocator, "");
	FileClientRequest r(_allocator);
	r.message["command"].set_string("hash");
	r.message["file"].set_string(file);
	if (!call(r))
		return text;
	if (const DynamicConfigValue *member = reply_member(r, "hash", "hash", DynamicConfigValue::STRING))
		text = member->to_string();
	return text;
}

RemoteFile FileClient::open_remote(const char *command, const char *file)
{
	RemoteFile remote{this, 0, 0, 0, false};
	FileClientRequest r(_allocator);
	r.message["command"].set_string(command);
	r.message["file"].set_string(file);
	if (!call(r))
		return remote;
	const DynamicConfigValue *size = reply_member(r, command, "size", DynamicConfigValue::INTEGER);
	const DynamicConfigValue *handle = reply_member(r, command, "handle", DynamicConfigValue::INTEGER);
	if (!size || !handle)
		return remote;
	remote.handle = uint32_t(handle->to_integer());
	if (size->to_integer() < 0) {
		// install opens the names the server lists.
		logging::error(SYSTEM, "The file server gives %s a negative size",
			console_text::LogText(file, _allocator).c_str());
		close(remote.handle);
		return remote;
	}
	remote.size = uint64_t(size->to_integer());
	remote.opened = true;
	return remote;
}

RemoteFile FileClient::open(const char *file) { return open_remote("open", file); }
RemoteFile FileClient::raw(const char *file) { return open_remote("raw", file); }

void FileClient::close(uint32_t handle)
{
	FileClientRequest r(_allocator);
	r.message["command"].set_string("close");
	r.message["handle"].set_integer(int32_t(handle));
	call(r);
}

bool FileClient::read(
	uint32_t handle, uint8_t *target, uint64_t position, uint32_t size, FileClientRequest &r)
{
	if (size > MAX_READ || position > MAX_POSITION || size > MAX_POSITION + 1 - position) {
		logging::error(SYSTEM, "Cannot read %u bytes at %llu: positions end at %llu", unsigned(size),
			static_cast<unsigned long long>(position), static_cast<unsigned long long>(MAX_POSITION));
		return false;
	}
	r.message.set_nil(_allocator);
	r.message["command"].set_string("read");
	r.message["handle"].set_integer(int32_t(handle));
	r.message["position"].set_integer(int32_t(position));
	r.message["size"].set_integer(int32_t(size));
	r.target = target;
	r.target_size = size;
	request(r);
	return true;
}

SharedPtr<InputBuffer> FileClient::open_input(const char *path, Allocator &allocator)
{
	bool found = false;
	if (!ask_exists(path, found))
		return SharedPtr<InputBuffer>();
	if (!found) {
		error::report_assert(__LINE__, "foundation/network/file_client",
			"Assertion failed: %s\n\nFile does not exist %s", "exists(file)", path);
		return SharedPtr<InputBuffer>();
	}
	const RemoteFile remote = open(path);
	if (!remote.opened)
		return SharedPtr<InputBuffer>();
	return SharedPtr<InputBuffer>(new_object<FileClientInputBuffer>(allocator, remote, allocator), allocator);
}

// --- the process-wide client ---

bool make_file_client(const char *host, const char *project, bool bundled, Allocator &allocator,
	ThreadManager &threads, int32_t unused_a, bool drop_after_connect, const char *cache_root,
	int32_t unused_b, bool clear_cache)
{
	// A client that exists keeps its routing: the second one is refused without touching it.
	if (the_client) {
		logging::error(SYSTEM, "A file client is connected already; a second one is not made");
		return false;
	}
	if (!host || !host[0] || !project || !project[0]) {
		use_file_client = false;
		return false;
	}
	network::init();
	IPAddress address;
	if (network::is_numeric_address(host)) {
		address = IPAddress(host);
	} else {
		Vector<IPAddress> addresses(allocator);
		if (!network::resolve_host(host, addresses) || addresses.empty()) {
			logging::error(SYSTEM, "Failed to lookup the IP address for %s", host);
			network::shutdown();
			return false;
		}
		address = addresses[0];
	}
	FileClient *client =
		new_object<FileClient>(*memory_globals::application_static_allocator(), threads, allocator);
	if (!client) {
		network::shutdown();
		return false;
	}
	the_client = client;
	file_client = &routes;
	if (!client->connect(project, bundled, SocketAddress(address, settings.port), unused_a,
			drop_after_connect, cache_root, unused_b, clear_cache)) {
		logging::error(SYSTEM, "Failed to connect to file server.");
		destroy_client();
		return false;
	}
	use_file_client = true;
	if (drop_after_connect)
		destroy_file_client();
	return true;
}

void destroy_file_client()
{
	if (use_file_client && the_client)
		destroy_client();
}

namespace {

// Clears the routing before the client goes, so that no FileSystem reaches a freed client.
void destroy_client()
{
	FileClient *client = the_client;
	the_client = nullptr;
	file_client = nullptr;
	use_file_client = false;
	delete_object(*memory_globals::application_static_allocator(), client);
	network::shutdown();
}

} // namespace

FileClient *file_client_instance() { return the_client; }

} // namespace gorvane
