// The 2013 file client reading a file from a loopback file server, against the same bytes sent as
// one plain TCP stream. The client keeps one read of at most 64 KiB in flight per input buffer, so
// its rate is bound by round trips; the ratio of the two shows what that costs.

#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/file_client.h"
#include "foundation/thread/thread_manager.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace gorvane;

namespace {

// This is 8388608 bytes, so at 64 KiB a read one pass over the file takes at least 128 reads.
constexpr size_t FILE_BYTES = 8u << 20;

// Filled on the first call and then shared by both server threads; initialisation of a local
// static is thread-safe, so a second caller waits until the bytes are complete.
const std::string &content()
{
	static const std::string bytes = [] {
		std::string b(FILE_BYTES, '\0');
		uint32_t x = 12345;
		for (char &c : b) {
			// The arithmetic wraps at 32 bits. The top byte is taken because the low bits of such
			// a generator repeat after few steps; the fixed seed gives each run the same bytes.
			x = x * 1664525u + 1013904223u;
			c = char(x >> 24);
		}
		return b;
	}();
	return bytes;
}

// The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname reads
// it back for the caller.
int listen_loopback(uint16_t &port)
{
	const int s = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof a;
	if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 8) != 0 ||
		::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0)
		std::abort();
	port = ntohs(a.sin_port);
	return s;
}

bool send_all(int peer, const std::string &bytes)
{
	// send may take just part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns a
	// closed peer into an error return instead of a SIGPIPE, which by default ends the process.
	for (size_t done = 0; done < bytes.size();) {
		const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		done += size_t(n);
	}
	return true;
}

// Matches the quoted key with exactly one space on each side of the colon. The 5 counts two
// quotes, two spaces and the colon: for "id" the number starts 7 characters past the match. An
// absent key gives -1.
long long member(const std::string &line, const char *key)
{
	const size_t at = line.find(std::string("\"") + key + "\" : ");
	return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + std::strlen(key) + 5);
}

// Answers the file-client protocol for one file, whatever its name.
void serve_protocol(int listener)
{
	const int peer = ::accept(listener, nullptr, nullptr);
	// Without TCP_NODELAY a small reply could be held back to be merged with later data, and the
	// wait would count as round-trip time.
	const int on = 1;
	::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	// Keeps an unfinished line between receives: TCP has no message borders, so one recv may bring
	// half a request or several.
	std::string pending;
	char buffer[65536];
	for (;;) {
		const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
		if (n <= 0)
			break;
		pending.append(buffer, size_t(n));
		for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
			const std::string line = pending.substr(0, end);
			pending.erase(0, end + 1);
			const std::string id = "{\"id\" : " + std::to_string(member(line, "id"));
			std::string reply;
			if (line.find("\"connect\"") != std::string::npos)
				reply = id + ", \"success\" : true}\n";
			else if (line.find("\"exists\"") != std::string::npos)
				reply = id + ", \"exists\" : true}\n";
			else if (line.find("\"open\"") != std::string::npos)
				reply = id + ", \"handle\" : 1, \"size\" : " + std::to_string(FILE_BYTES) + "}\n";
			else if (line.find("\"read\"") != std::string::npos) {
				// substr shortens a request that runs past the end: position 8388600 with size
				// 65536 gives 8 bytes, and the reply's "data" announces those 8.
				const std::string piece =
					content().substr(size_t(member(line, "position")), size_t(member(line, "size")));
				reply = id + ", \"data\" : " + std::to_string(piece.size()) + "}\n" + piece;
			} else
				reply = id + "}\n";
			send_all(peer, reply);
		}
	}
	::close(peer);
}

// Sends the whole file to each connection.
void serve_stream(int listener)
{
	for (;;) {
		const int peer = ::accept(listener, nullptr, nullptr);
		if (peer < 0)
			return;
		// The close after this is the end mark: the reader's recv returns 0 once it has taken all
		// the bytes.
		send_all(peer, content());
		::close(peer);
	}
}

struct Setup
{
	Setup()
	{
		memory_globals::init();
		thread_manager::create_thread_allocator();
		manager = new_object<ThreadManager>(*memory_globals::default_allocator(), "main");
		protocol_listener = listen_loopback(protocol_port);
		stream_listener = listen_loopback(stream_port);
		// Both sockets already listen, so a connection made before its thread reaches accept waits
		// in the kernel's queue. The threads get the descriptors by value and use nothing of
		// Setup.
		std::thread(serve_protocol, protocol_listener).detach();
		std::thread(serve_stream, stream_listener).detach();
		// Needs the port that listen_loopback filled in, and comes before the client is made.
		set_file_client_settings({protocol_port, 5.0f, 5.0f});
		if (!make_file_client("127.0.0.1", "bench", false, *memory_globals::default_allocator(), *manager, 0,
				false, "", 0, false))
			std::abort();
	}
	ThreadManager *manager;
	int protocol_listener;
	int stream_listener;
	uint16_t protocol_port;
	uint16_t stream_port;
};

Setup &setup()
{
	// Lives to the end of the process: the server threads are detached.
	static Setup *s = new Setup;
	return *s;
}

void file_client_read(benchmark::State &state)
{
	// Called ahead of the timed loop, so starting the servers and connecting the client are not
	// measured.
	setup();
	const FileSystem fs("");
	for (auto _ : state) {
		SharedPtr<InputBuffer> in = fs.open_input("file", *memory_globals::default_allocator());
		uint64_t sum = 0;
		while (in->position() < in->size()) {
			// Asks for one byte at least, then takes whatever the buffer holds, so the buffer
			// decides the step size. Reading one byte a step keeps the benchmark's own work small.
			in->ensure(1);
			sum += in->cursor()[0];
			in->consume(in->available());
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_BYTES));
}

void plain_tcp_stream(benchmark::State &state)
{
	const uint16_t port = setup().stream_port;
	static char buffer[65536];
	for (auto _ : state) {
		// A new connection each iteration, since the server sends the file once and closes;
		// connecting is part of the measured time.
		const int s = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(port);
		if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
			std::abort();
		size_t got = 0;
		for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
			got += size_t(n);
		::close(s);
		// The rate below assumes full transfers, so a short one must not pass as a fast one.
		if (got != FILE_BYTES)
			std::abort();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_BYTES));
}

} // namespace

// Real time, because the work of the server threads and the waits for the network do not show in
// this thread's CPU time.
BENCHMARK(file_client_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plain_tcp_stream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
