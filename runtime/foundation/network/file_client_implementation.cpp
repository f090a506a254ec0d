/*
 * Serves file queries and reads over one WebSocket connection to a file server. Each request gets
 * the next id, is framed into the output ring and flushed to a non-blocking socket; arriving bytes
 * pass through the input ring, are cut into frames and stored as replies until the caller collects
 * them by id. Replies must come back in id order, so one counter tells which have arrived.
 * connect() has to run before any request, and whoever collects a reply frees it. With a cache
 * directory, opened files are downloaded once and kept under the hash the server reports.
 */
#include "foundation/network/file_client_implementation.h"

#include "foundation/collection/buffer.h"
#include "foundation/collection/string.h"
#include "foundation/error/format.h"
#include "foundation/error/logging.h"
#include "foundation/io/file_tree.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/file_client_input_buffer.h"
#include "foundation/network/network.h"
#include "foundation/thread/thread_id.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

// Profiling scopes: they name the steps and record nothing.
#define FILE_CLIENT_SCOPE(name)

namespace gorvane {

using file_server::Reply;
using file_server::ReplyReader;
using file_server::Request;

namespace {

const char SYSTEM[] = "FileClient";
constexpr uint32_t UPGRADE_REQUEST_SIZE = 1024;
constexpr uint32_t MAX_HOSTS = 8;

// The client that init() made and shutdown() destroys. It is kept apart from the installed
// pointer, which set_instance() can change without touching ownership.
FileClientImplementation *_client = nullptr;

double now_seconds()
{
	timespec t;
	// The monotonic clock keeps deadlines right when the wall clock is set during a wait.
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What a request of the type asks for, for messages.
const char *request_name(uint32_t type)
{
	// Indexed by request type, so the order must follow the values of the types; a type past the
	// end is named "request".
	static const char *const NAMES[] = {
		"hello", "install list", "exists", "hash", "size", "open", "close", "read"};
	return type < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[type] : "request";
}

void sleep_milliseconds(uint32_t ms)
{
	timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
	while (nanosleep(&t, &t) != 0) {
	}
}

// Reads exactly n bytes from the buffer, refilling it as needed.
void read_bytes(InputBuffer &in, char *to, uint32_t n)
{
	while (n) {
		// At least one byte must be available after this, or k would be 0 and the loop would not
		// end. With 4 of 10 wanted bytes buffered, the first round copies 4 and the next ones the
		// other 6.
		in.ensure(1);
		const uint32_t k = in.available() < n ? in.available() : n;
		memcpy(to, in.cursor(), k);
		in.consume(k);
		to += k;
		n -= k;
	}
}

// Copies the whole input to the output through the buffer, COPY_BUFFER_SIZE bytes at a time.
void copy_stream(InputBuffer &in, OutputBuffer &out, char *buffer)
{
	// Counts from the current position, so an input that was partly read gives only its rest. The
	// last round copies what is left below a full buffer.
	uint64_t left = in.size() - in.position();
	while (left) {
		const uint32_t n = left > FileClientImplementation::COPY_BUFFER_SIZE
			? FileClientImplementation::COPY_BUFFER_SIZE
			: uint32_t(left);
		read_bytes(in, buffer, n);
		out.write(buffer, n);
		left -= n;
	}
	out.flush();
}

// make_tree of a folder given by its own path; a failure is logged and the caller goes on.
void make_folder(const char *directory)
{
	FileSystem disk("", FileSystem::LOCAL_DISK);
	if (const char *e = make_tree(disk, directory))
		logging::error(SYSTEM, error::format("Failed to make tree for dir `%s`: %s", directory, e));
}

} // namespace

// --- Process-wide client ----------------------------------------------------------------------------

bool FileClient::init(const FileClientConfig &config, Allocator &allocator)
{
	// Returning before network::init leaves nothing for shutdown() to undo.
	if (config.num_hosts < 1 || !config.hello_text || !config.hello_extra)
		return false;
	network::init();
	_client = new_object<FileClientImplementation>(memory_globals::application_static_allocator(), allocator);
	set_instance(_client);
	const char *error = _client->connect(config);
	GV_ASSERT_MESSAGE(error == nullptr, "%s", error);
	if (config.install_directory) {
		_client->install(config.install_directory);
		shutdown();
	}
	return is_active();
}

void FileClient::shutdown()
{
	if (_client) {
		// The pointer is withdrawn before the object is destroyed, and the network layer goes down
		// last, after the client and its socket.
		set_instance(nullptr);
		delete_object(memory_globals::application_static_allocator(), _client);
		network::shutdown();
	}
	_client = nullptr;
}

// --- Construction --------------------------------------------------------------------------------

FileClientImplementation::Vars::Vars(Allocator &a)
	: _output(a, OUTPUT_RING_SIZE), _input(a, INPUT_RING_SIZE), _tmp_buffer(a), _fragment(a), _replies(a)
{
	_tmp_buffer.resize(TMP_BUFFER_SIZE);
}

FileClientImplementation::Vars::~Vars() = default;

FileClientImplementation::FileClientImplementation(Allocator &backing)
	: _allocator(SYSTEM, backing, 1), _use_cache(false), _cache(nullptr), vars(_allocator)
{}

FileClientImplementation::~FileClientImplementation()
{
	{
		// The inner block releases the lock before the members are destroyed.
		Lock lock(*this);
		if (_use_cache) {
			delete_object(_allocator, _cache);
			_cache = nullptr;
			_allocator.deallocate(lock.vars._cache_buffer);
			lock.vars._cache_buffer = nullptr;
		}
		// Replies that arrived but were never collected still belong to the client and are freed
		// here.
		for (uint32_t i = 0; i < lock.vars._replies.size(); ++i)
			free_reply(lock.vars._replies[i]);
		lock.vars._replies.clear();
	}
	// The members go in reverse order: the rings and arrays before the allocator that checks them.
}

// --- Connecting ------------------------------------------------------------------------------------

const char *FileClientImplementation::connect(const FileClientConfig &config)
{
	// Held through the whole connection, while post_request and wait_for_request take it again on
	// the same thread: the lock has to be recursive.
	Lock lock(*this);
	GV_ASSERT(config.num_hosts > 0);
	_timeout_seconds = config.timeout_seconds;
	const uint32_t num_hosts =
		uint32_t(config.num_hosts) < MAX_HOSTS ? uint32_t(config.num_hosts) : MAX_HOSTS;

	TempAllocator<1024> ta;
	IpAddress addresses[MAX_HOSTS];
	Socket *sockets[MAX_HOSTS] = {};
	for (uint32_t i = 0; i < num_hosts; ++i) {
		const int32_t n = network::resolve(config.hosts[i], &addresses[i], 1);
		GV_ASSERT_MESSAGE(n > 0, "Failed to lookup the IP address for `%s`", config.hosts[i]);
		sockets[i] = new_object<Socket>(ta, SocketType::TCP);
		// A host that does not answer must not hold up the attempts on the others; each round asks
		// connect() again on the same socket until it reports success.
		sockets[i]->set_mode_blocking(false);
	}

	// The value num_hosts means that no host has accepted yet. Within a round the hosts are tried
	// in the order of the configuration, and the first to accept wins; rounds are a second apart
	// and go on without limit.
	uint32_t winner = num_hosts;
	while (winner == num_hosts) {
		for (uint32_t i = 0; i < num_hosts; ++i) {
			logging::info(SYSTEM,
				error::format("Trying to connect to File Server at %s:%i", config.hosts[i], config.port));
			if (sockets[i]->connect(SocketAddress(addresses[i], uint32_t(config.port)))) {
				// The connection has to move into _socket here, because every candidate socket,
				// the winner's included, is destroyed after the loop.
				_socket.take(*sockets[i]);
				winner = i;
				break;
			}
		}
		if (winner == num_hosts)
			sleep_milliseconds(1000);
	}
	for (uint32_t i = 0; i < num_hosts; ++i)
		delete_object(ta, sockets[i]);
	logging::info(SYSTEM, "Connected!");

	if (config.cache_directory) {
		_use_cache = true;
		// The cache must use the local-disk mode: the client is already installed when init()
		// calls connect, and a file system in the other mode would send its requests back to the
		// server.
		_cache = new_object<FileSystem>(_allocator, config.cache_directory, int(FileSystem::LOCAL_DISK));
		if (config.clear_cache) {
			logging::info(SYSTEM, "Clearing file cache!");
			clear_cache();
		}
		make_folder(config.cache_directory);
		// One copy buffer serves all downloads, which take turns on it under the lock; the
		// destructor frees it.
		if (!lock.vars._cache_buffer)
			lock.vars._cache_buffer = static_cast<char *>(_allocator.allocate(COPY_BUFFER_SIZE, 4));
		logging::info(SYSTEM, error::format("Cache directory: `%s`", config.cache_directory));
	}

	// The server must have answered the HTTP upgrade before the first binary frame, the hello,
	// goes out.
	upgrade(lock, config.hosts[winner], config.port);

	TempAllocator<512> request_memory;
	Request hello(request_memory, file_server::HELLO);
	hello.text(config.hello_text);
	// init() insists on this text, but a direct call of connect may leave it out, and the hello
	// then carries one text only.
	if (config.hello_extra)
		hello.text(config.hello_extra);
	const uint32_t id = post_request(hello.data(), hello.size());
	Reply reply = wait_for_request(id, "reply to the hello");
	const char *result = nullptr;
	if (reply.message->type == file_server::HELLO_REFUSED) {
		ReplyReader r(reply);
		// The error is formatted before free_reply, since the reader works on the reply's memory.
		result = error::format("File Server: %s", r.text());
	}
	free_reply(reply);
	return result;
}

namespace {

// Removes every file below the directory of the cache, links included, without following a link:
// a link to a folder elsewhere must not empty that folder, and a link loop must not recurse.
void remove_files_below(FileSystem &fs, const char *directory)
{
	TempAllocator<1024> ta;
	Vector<DynamicString> names(ta);
	fs.entries(directory, names);
	for (uint32_t i = 0; i < names.size(); ++i) {
		DynamicString relative = path::join(directory, names[i].c_str(), ta);
		// lstat needs the path with the root in front, while the FileSystem calls take the
		// relative one. lstat describes a link itself, so a link to a folder is not S_ISDIR and is
		// removed like a file.
		DynamicString full = path::join(fs.root(), relative.c_str(), ta);
		struct stat st;
		// An entry that cannot be examined, for instance because it has just vanished, is skipped
		// and the rest still removed.
		if (lstat(full.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode))
			remove_files_below(fs, relative.c_str());
		else
			fs.remove_file(relative.c_str());
	}
}

} // namespace

void FileClientImplementation::clear_cache() { remove_files_below(*_cache, ""); }

// --- Installing ----------------------------------------------------------------------------------

void FileClientImplementation::install(const char *directory)
{
	// The folder itself first: a tree below it starts from its root.
	make_folder(directory);
	FileSystem target(directory, FileSystem::LOCAL_DISK);
	TempAllocator<256> request_memory;
	Request request(request_memory, file_server::INSTALL_LIST);
	const uint32_t id = post_request(request.data(), request.size());
	// This reply stays alive through the loop, which reads the names from it. The requests made
	// for each file do not disturb it: it has already left the stored replies, and each wait
	// collects only its own id.
	Reply reply = wait_for_request(id, "reply to the install list request");
	ReplyReader r(reply);
	const uint32_t count = r.u32();
	for (uint32_t i = 0; i < count; ++i) {
		const char *file = r.text();
		if (!file_server::is_install_path_inside(file)) {
			// A refused name costs only that file; the rest of the list is still installed.
			logging::error(
				SYSTEM, error::format("Not installing `%s`: the path leaves `%s`", file, directory));
			continue;
		}
		// Declared first in the round so that it outlives the streams and the copy buffer drawn
		// from it. Each file's memory is given back before the next file starts.
		TempAllocator<1024> ta;
		NetworkFile remote = open_remote(file);
		SharedPtr<InputBuffer> in(new_object<FileClientInputBuffer>(ta, remote, ta), ta);
		DynamicString folder = path::directory(file, ta);
		if (const char *e = make_tree(target, folder.c_str()))
			logging::error(SYSTEM, error::format("Failed to make tree for dir `%s`: %s", folder.c_str(), e));
		SharedPtr<OutputBuffer> out = target.open_output(file, ta, false).value();
		// The size is shown in whole KiB, rounded down: 5000 bytes appear as 4K.
		logging::info(SYSTEM, error::format("Installing: `%s` (%uK)...", file, uint32_t(remote.size >> 10)));
		char *buffer = static_cast<char *>(ta.allocate(COPY_BUFFER_SIZE, 4));
		copy_stream(*in, *out, buffer);
	}
	free_reply(reply);
}

// --- Queries ---------------------------------------------------------------------------------------

Reply FileClientImplementation::ask(uint32_t type, const char *path)
{
	// The reply passes to the caller, which must give it to free_reply once its fields are read.
	TempAllocator<512> ta;
	Request request(ta, type);
	request.text(path);
	const char *what = error::format("reply to the %s request for `%s`", request_name(type), path);
	// The message buffers are shared: the text is kept for as long as the wait.
	TempAllocator<256> text_memory;
	DynamicString kept(text_memory, what);
	return wait_for_request(post_request(request.data(), request.size()), kept.c_str());
}

bool FileClientImplementation::exists(const char *path)
{
	Reply reply = ask(file_server::EXISTS, path);
	bool result = false;
	// A reply of any other type counts as "does not exist" rather than as an error.
	if (reply.message->type == file_server::EXISTS_REPLY) {
		ReplyReader r(reply);
		result = r.u32() != 0;
	}
	free_reply(reply);
	return result;
}

uint32_t FileClientImplementation::size(const char *path)
{
	Reply reply = ask(file_server::SIZE, path);
	ReplyReader r(reply);
	const uint32_t result = r.u32();
	free_reply(reply);
	return result;
}

Option<uint64_t> FileClientImplementation::hash(const char *path)
{
	Reply reply = ask(file_server::HASH, path);
	ReplyReader r(reply);
	const uint64_t h = r.u64();
	free_reply(reply);
	// The server marks a missing file with one reserved hash value, which becomes an empty Option
	// here.
	return h == file_server::NO_SUCH_FILE_HASH ? Option<uint64_t>() : Option<uint64_t>(h);
}

DynamicString FileClientImplementation::resolved_path(const char *path, Allocator &a)
{
	// Nothing is asked of the server: the name is built from the socket's peer address, so a path
	// that does not exist gets one too.
	char address[SocketAddress::TEXT_SIZE];
	_socket.peer_address().to_string(address, sizeof(address));
	DynamicString s(a, address);
	s += ":";
	s += path;
	return s;
}

// --- Remote files ------------------------------------------------------------------------------------

NetworkFile FileClientImplementation::open_remote(const char *path)
{
	Reply reply = ask(file_server::OPEN, path);
	ReplyReader r(reply);
	NetworkFile file;
	// The record points back at this client and must not be used once the client is destroyed.
	file.client = this;
	file.handle = r.u32();
	// The size arrives as a signed 32-bit number, so a file opened here has at most 2147483647
	// bytes.
	const int32_t size = r.i32();
	free_reply(reply);
	// A server answers a file it does not have with a negative size.
	GV_ASSERT_MESSAGE(size >= 0, "File does not exist `%s`", path);
	file.size = uint64_t(int64_t(size));
	file.position = 0;
	return file;
}

void FileClientImplementation::close_remote(NetworkFile file)
{
	TempAllocator<256> ta;
	Request request(ta, file_server::CLOSE);
	request.u32(file.handle);
	// Nothing in this reply is used, but it has to be collected: otherwise it would stay among the
	// stored replies until the client is destroyed.
	free_reply(wait_for_request(post_request(request.data(), request.size()), "reply to a close request"));
}

// Posts the read and returns its id without waiting for the data, so several reads can be under
// way. Each id is finished once, by async_read_finish or by try_async_read_finish returning true;
// file.position moves only then.
uint32_t FileClientImplementation::async_read(const NetworkFile &file, uint64_t position, uint32_t size)
{
	FILE_CLIENT_SCOPE("client-async-read");
	// Reads carry 32-bit offsets: a file beyond 4 GiB cannot be read right, so it is not read at all.
	GV_ASSERT_MESSAGE(position + size <= UINT32_MAX, "File server reads end at 4 GiB: %llu + %u",
		(unsigned long long)position, size);
	TempAllocator<256> ta;
	Request request(ta, file_server::READ);
	// The assertion makes the narrowing of position lossless. Position 4294967290 with size 5 ends
	// at 4294967295 and passes; with size 6 it fails.
	request.u32(file.handle).u32(uint32_t(position)).u32(size);
	return post_request(request.data(), request.size());
}

void FileClientImplementation::async_read_finish(
	NetworkFile &file, uint32_t id, char *destination, uint32_t size)
{
	FILE_CLIENT_SCOPE("client-async-read-finish");
	Reply reply = wait_for_request(id, "reply to a read request");
	ReplyReader r(reply);
	// The size must be the one posted with this id: it sets both how much is taken from the reply
	// and how far the position moves.
	memcpy(destination, r.bytes(size), size);
	file.position += size;
	free_reply(reply);
}

bool FileClientImplementation::try_async_read_finish(
	NetworkFile &file, uint32_t id, char *destination, uint32_t size)
{
	// Once the id has arrived, the wait inside async_read_finish ends at its first check, without
	// sleeping.
	if (!has_reply(id))
		return false;
	async_read_finish(file, id, destination, size);
	return true;
}

// --- Opening for reading -------------------------------------------------------------------------------

SharedPtr<InputBuffer> FileClientImplementation::open_input(const char *path, Allocator &a)
{
	FILE_CLIENT_SCOPE("client-open-input");
	if (!_use_cache) {
		NetworkFile file = open_remote(path);
		return SharedPtr<InputBuffer>(new_object<FileClientInputBuffer>(a, file, a), a);
	}
	// The hash is asked for at every open, so a file changed on the server gets another cache name
	// and is downloaded anew.
	Option<uint64_t> res = hash(path);
	GV_ASSERT_MESSAGE(res.is_some(), "File does not exist `%s`", path);
	// Sixteen hex digits and the closing zero: hash 0xab becomes "00000000000000ab".
	char name[17];
	snprintf(name, sizeof(name), "%016llx", (unsigned long long)res.value());
	if (!_cache->exists(name))
		download_to_cache(path, name, a);
	return _cache->open_input(name, a, false).value();
}

void FileClientImplementation::download_to_cache(const char *path, const char *name, Allocator &a)
{
	// Both locks are held for the whole transfer, the client's first, because the copy goes
	// through the one shared _cache_buffer. Requests of other threads wait until the download is
	// over.
	Lock lock(*this);
	CriticalSectionHolder cache_hold(_cache_lock);
	// Another thread may have fetched the file while this one waited for the locks.
	if (_cache->exists(name))
		return;
	// A name of this process and thread: processes sharing the cache folder must not write into
	// each other's downloads.
	char temp[64];
	snprintf(temp, sizeof(temp), "temp.%ld.%u", long(getpid()), thread_id());
	{
		SharedPtr<InputBuffer> in(new_object<FileClientInputBuffer>(a, open_remote(path), a), a);
		SharedPtr<OutputBuffer> out = _cache->open_output(temp, a, false).value();
		GV_ASSERT(lock.vars._cache_buffer);
		copy_stream(*in, *out, lock.vars._cache_buffer);
	}
	// The block above has released both streams by now. Only a finished download gets the hash
	// name, so the exists() tests do not take a half-written file for a cached one.
	const char *e = _cache->rename(temp, name);
	GV_ASSERT_MESSAGE(!e, "Could not rename: `%s`", e);
}

// --- Transport -----------------------------------------------------------------------------------------

uint32_t FileClientImplementation::post_request(char *message, uint32_t size)
{
	FILE_CLIENT_SCOPE("post-request");
	Lock lock(*this);
	// The id is drawn and the frame sent under one lock, so requests leave in the order of their
	// ids; read_replies depends on that.
	const uint32_t id = ++lock.vars._request_ids;
	// The request was built before its id was known, so the id is patched into the header; the
	// message must therefore begin with a FileServerMessage.
	memcpy(message + offsetof(FileServerMessage, id), &id, sizeof(id));
	write_frame(lock, message, size, uint32_t(websocket::WsOpcode::BINARY));
	flush_output(lock);
	return id;
}

Reply FileClientImplementation::wait_for_request(uint32_t id, const char *what)
{
	FILE_CLIENT_SCOPE("client-wait-for-request");
	Lock lock(*this);
	// One deadline covers the whole wait; replies to other ids do not extend it.
	const double until = deadline();
	for (;;) {
		// Looks before sleeping: the reply may already lie in the input ring, and poll would not
		// wake for bytes that have left the socket.
		receive(lock);
		read_replies(lock);
		// Replies come in id order, so a counter at or past the id means that it has arrived. With
		// 5, 6 and 7 all received, a wait for 5 ends at once and finds it in the array.
		if (lock.vars._reply_ids >= id)
			break;
		await(lock, until, false, what);
	}
	Array<Reply> &replies = lock.vars._replies;
	for (uint32_t i = 0; i < replies.size(); ++i) {
		if (replies[i].message->id == id) {
			// Taken out of the array, the reply now belongs to the caller; a second wait for the
			// same id ends in the error below.
			const Reply reply = replies[i];
			replies.erase(replies.begin() + i);
			return reply;
		}
	}
	GV_ERROR("No reply with id %u: it was collected before", id);
	return Reply();
}

bool FileClientImplementation::has_reply(uint32_t id)
{
	Lock lock(*this);
	receive(lock);
	read_replies(lock);
	// Stays true after the reply was collected, so it tells that the reply arrived, not that it
	// can still be fetched.
	return lock.vars._reply_ids >= id;
}

void FileClientImplementation::free_reply(Reply reply) { _allocator.deallocate(reply.message); }

void FileClientImplementation::write_frame(Lock &lock, const void *data, uint32_t size, uint32_t opcode)
{
	// Header and data must fit into the output ring together; a request that does not fit is
	// fatal, not sent in part.
	const websocket::HeaderBytes header = websocket::write_header(opcode, size);
	write_output(lock, header.data, header.size);
	write_output(lock, data, size);
}

void FileClientImplementation::write_output(Lock &lock, const void *data, uint32_t size)
{
	const bool res = lock.vars._output.write(data, size);
	GV_ASSERT_MESSAGE(res, "Output ring buffer too small!");
}

void FileClientImplementation::write_input(Lock &lock, const void *data, uint32_t size)
{
	const bool res = lock.vars._input.write(data, size);
	GV_ASSERT_MESSAGE(res, "Input ring buffer too small!");
}

void FileClientImplementation::flush_output(Lock &lock)
{
	RawRingBuffer &output = lock.vars._output;
	if (output.empty())
		return;
	const int32_t s = int32_t(output.size());
	Array<char> &tmp = lock.vars._tmp_buffer;
	if (tmp.size() < uint32_t(s))
		tmp.resize(uint32_t(s));
	// Moves everything into one contiguous block and empties the ring. The loop below ends only
	// when all of it is sent, so the next request starts with an empty ring.
	output.read(tmp.begin(), uint32_t(s));
	// A non-blocking socket takes what fits in its buffer: the rest waits until the server reads.
	int32_t sent = 0;
	double until = 0;
	while (sent < s) {
		const int32_t count = _socket.send(tmp.begin() + sent, uint32_t(s - sent));
		if (count < 0 && Socket::would_block()) {
			// The time starts at the first full socket and is not renewed when some bytes go out,
			// so it bounds all the waiting of one flush together.
			if (until == 0)
				until = deadline();
			await(lock, until, true, "room to send a request (the server reads nothing)");
			continue;
		}
		GV_ASSERT_MESSAGE(count > 0, "connection dropped..");
		sent += count;
	}
}

void FileClientImplementation::receive(Lock &lock)
{
	Array<char> &tmp = lock.vars._tmp_buffer;
	// parse_frame and upgrade leave this buffer at the size of their last frame or header, so it
	// is brought back to full size before receiving.
	if (tmp.size() < TMP_BUFFER_SIZE)
		tmp.resize(TMP_BUFFER_SIZE);
	for (;;) {
		// Only what the input ring can take: the rest stays in the socket until replies are decoded.
		RawRingBuffer &input = lock.vars._input;
		// With no room, recv would be asked for 0 bytes and return 0, which the check below takes
		// for a lost connection.
		if (input.free_space() == 0)
			return;
		const uint32_t room = input.free_space() < tmp.size() ? input.free_space() : tmp.size();
		const int32_t n = _socket.recv(tmp.begin(), room);
		if (n < 0 && Socket::would_block())
			return;
		// A server that goes away without a close frame ends the connection as an error does: no
		// reply can come any more.
		GV_ASSERT_MESSAGE(n > 0, "connection dropped..");
		write_input(lock, tmp.begin(), uint32_t(n));
	}
}

websocket::ParseResultCode FileClientImplementation::parse_frame(Lock &lock, websocket::Frame &frame)
{
	FILE_CLIENT_SCOPE("client-parse-frame");
	RawRingBuffer &input = lock.vars._input;
	// A WebSocket header has at most 14 bytes, so peeking 16 is enough to learn the frame's size
	// without consuming anything.
	char head[16];
	const uint32_t peeked = input.size() < sizeof(head) ? input.size() : uint32_t(sizeof(head));
	input.peek(head, peeked);
	const uint32_t size = websocket::frame_size(Buffer(head, peeked));
	// A frame the input ring cannot hold whole would never be decoded.
	if (size == websocket::TOO_LARGE_FRAME_SIZE || size > input.capacity())
		GV_ERROR("File server sent a frame announcing more than %u bytes, the most a reply may hold",
			MAX_REPLY_SIZE);
	// Size 0 means that the header itself is incomplete. Nothing was taken from the ring, so the
	// call can be repeated: a frame of 300 bytes with 200 received stays there until the rest
	// comes.
	if (size == 0 || size > input.size())
		return websocket::ParseResultCode::NEED_MORE_DATA;
	Array<char> &tmp = lock.vars._tmp_buffer;
	tmp.resize(size);
	input.read(tmp.begin(), size);
	const websocket::ParseResult result =
		websocket::parse_frame(Buffer(tmp.begin(), size), lock.vars._fragment, frame, MAX_REPLY_SIZE);
	if (result.result == websocket::ParseResultCode::TOO_LARGE)
		GV_ERROR("File server sent a reply of more than %u bytes in fragments, the most a reply may hold",
			MAX_REPLY_SIZE);
	if (result.result == websocket::ParseResultCode::PROTOCOL_ERROR)
		GV_ERROR("File server broke the WebSocket protocol: a new message began inside a fragmented one");
	GV_ASSERT(result.result == websocket::ParseResultCode::FRAME);
	return result.result;
}

void FileClientImplementation::read_replies(Lock &lock)
{
	for (;;) {
		TempAllocator<1024> ta;
		websocket::Frame frame(ta);
		if (parse_frame(lock, frame) == websocket::ParseResultCode::NEED_MORE_DATA)
			return;
		GV_ASSERT_MESSAGE(frame.opcode != uint32_t(websocket::WsOpcode::CLOSE), "File server closed");
		// Other frames carry no reply and must not count in _reply_ids.
		if (frame.opcode != uint32_t(websocket::WsOpcode::BINARY))
			continue;
		const uint32_t size = frame.data.size();
		GV_ASSERT_MESSAGE(
			size >= sizeof(FileServerMessage), "Short reply from the file server (%u bytes)", size);
		const FileServerMessage *msg = reinterpret_cast<const FileServerMessage *>(frame.data.begin());
		++lock.vars._reply_ids;
		// The server has to answer in the order of the requests, with no gap: wait_for_request and
		// has_reply compare only this counter. A reply out of turn ends here.
		GV_ASSERT(lock.vars._reply_ids == msg->id);
		Reply reply;
		// The frame's memory goes at the end of this round, so the reply gets its own copy, which
		// free_reply gives back to the same allocator.
		reply.message = static_cast<FileServerMessage *>(_allocator.allocate(size, 4));
		reply.size = size;
		memcpy(reply.message, frame.data.begin(), size);
		lock.vars._replies.push_back(reply);
	}
}

void FileClientImplementation::upgrade(Lock &lock, const char *host, int32_t port)
{
	char request[UPGRADE_REQUEST_SIZE];
	const uint32_t length = file_server::format_upgrade_request(request, sizeof(request), host, port);
	write_output(lock, request, length);
	flush_output(lock);
	const double until = deadline();
	uint32_t k = 0;
	while ((k = lock.vars._input.find("\r\n\r\n")) == RawRingBuffer::NOT_FOUND) {
		GV_ASSERT_MESSAGE(lock.vars._input.free_space() > 0, "Input ring buffer too small!");
		receive(lock);
		// Searches again after receiving, so as not to sleep when the answer has just come in
		// whole.
		if (lock.vars._input.find("\r\n\r\n") == RawRingBuffer::NOT_FOUND)
			await(lock, until, false, "answer to the WebSocket upgrade");
	}
	Array<char> &tmp = lock.vars._tmp_buffer;
	// Room for the header, its blank line and a closing zero. With the blank line found at 120,
	// 124 bytes are taken from the ring and the buffer holds 125; anything behind them stays in
	// the ring as frame data.
	tmp.resize(k + 4 + 1);
	lock.vars._input.read(tmp.begin(), k + 4);
	tmp[k + 4] = 0;
	const char *status_end = std::strstr(tmp.begin(), "\r\n");
	GV_ASSERT_MESSAGE(string::begins_with(lock.vars._tmp_buffer.begin(), "HTTP/1.1 101 Switching Protocols"),
		"File server refused the WebSocket upgrade: `%.*s`", int(status_end ? status_end - tmp.begin() : 0),
		tmp.begin());
}

// Each step of the exchange calls this anew and so gets the full time set by connect.
double FileClientImplementation::deadline() const { return now_seconds() + double(_timeout_seconds); }

// Sleeps until the socket is ready or the time is over, with the caller's lock held throughout. A
// return does not promise readiness, so callers try again in a loop.
void FileClientImplementation::await(Lock &, double deadline, bool writing, const char *what)
{
	const double left = deadline - now_seconds();
	if (left <= 0)
		GV_ERROR("File server: no %s within %g seconds", what, double(_timeout_seconds));
	// The time given to poll below is rounded up: with 0.4 ms left it is 1, not 0, which would
	// make the caller spin until the deadline.
	pollfd p = {_socket._socket, short(writing ? POLLOUT : POLLIN), 0};
	// A signal only shortens the sleep: the caller looks again and comes back.
	::poll(&p, 1, int(left * 1000) + 1);
}

} // namespace gorvane
