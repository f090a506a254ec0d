// WebSocket echo round trips through the web server against a minimal Boost.Beast echo server.
// Both servers run on a thread of this process on 127.0.0.1; the same blocking client sends one
// masked binary message and waits for the whole echo, so each iteration is one round trip.
// Our server's owner loop is the usual one: wait, update, echo the events, send.

#include "foundation/memory/memory.h"
#include "foundation/network/network.h"
#include "foundation/network/web_server.h"
#include "foundation/network/websocket.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gorvane;

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One client connection: upgrade, then messages out and echoes back.
class EchoClient
{
public:
	explicit EchoClient(uint32_t port) : _socket(SocketType::TCP)
	{
		if (!_socket.connect(SocketAddress(IpAddress(127, 0, 0, 1), port)))
			abort();
		const std::string request =
			"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
			"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
		send_all(request.data(), request.size());
		std::string head;
		char c;
		while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
			if (_socket.recv(&c, 1) != 1)
				abort();
			head += c;
		}
		if (head.compare(0, 12, "HTTP/1.1 101") != 0)
			abort();
	}

	// Sends `count` messages back to back, then reads the `count` echoes.
	void pipelined(const std::vector<char> &message, int count)
	{
		static const uint8_t key[4] = {1, 2, 3, 4};
		const websocket::HeaderBytes h =
			websocket::write_masked_header(websocket::BINARY, uint32_t(message.size()), key);
		_out.resize(h.size + message.size());
		std::memcpy(_out.data(), h.data, h.size);
		websocket::mask(_out.data() + h.size, message.data(), message.size(), key);
		std::vector<char> all;
		for (int i = 0; i < count; ++i)
			all.insert(all.end(), _out.begin(), _out.end());
		send_all(all.data(), all.size());
		int echoes = 0;
		size_t at = 0;
		_in.clear();
		char buffer[65536];
		while (echoes < count) {
			uint32_t size;
			while ((size = websocket::frame_size(Buffer(_in.data() + at, uint32_t(_in.size() - at)))) != 0 &&
				_in.size() - at >= size) {
				at += size;
				++echoes;
			}
			if (echoes == count)
				break;
			const int32_t n = _socket.recv(buffer, sizeof(buffer));
			if (n <= 0)
				abort();
			_in.insert(_in.end(), buffer, buffer + n);
		}
	}

	void round_trip(const std::vector<char> &message)
	{
		static const uint8_t key[4] = {1, 2, 3, 4};
		const websocket::HeaderBytes h =
			websocket::write_masked_header(websocket::BINARY, uint32_t(message.size()), key);
		_out.resize(h.size + message.size());
		std::memcpy(_out.data(), h.data, h.size);
		websocket::mask(_out.data() + h.size, message.data(), message.size(), key);
		send_all(_out.data(), _out.size());
		// Read until one whole frame is in.
		_in.clear();
		uint32_t want = 0;
		char buffer[65536];
		while (want == 0 || _in.size() < want) {
			const int32_t n = _socket.recv(buffer, sizeof(buffer));
			if (n <= 0)
				abort();
			_in.insert(_in.end(), buffer, buffer + n);
			want = websocket::frame_size(Buffer(_in.data(), uint32_t(_in.size())));
		}
		const websocket::Header echo =
			websocket::parse_header(Buffer(_in.data(), uint32_t(_in.size()))).value();
		if (echo.size != message.size() || echo.opcode != websocket::BINARY)
			abort();
	}

private:
	void send_all(const char *p, size_t n)
	{
		while (n) {
			const int32_t k = _socket.send(p, uint32_t(n));
			if (k <= 0)
				abort();
			p += k;
			n -= size_t(k);
		}
	}

	Socket _socket;
	std::vector<char> _out, _in;
};

// The web server under test, pumped by its own thread.
class OurServer
{
public:
	OurServer()
	{
		_server = WebServer::create(
			memory_globals::default_allocator(), PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1));
		port = _server->address().port;
		_thread = std::thread([this] { run(); });
	}
	~OurServer()
	{
		_stop = true;
		_thread.join();
		WebServer::destroy(memory_globals::default_allocator(), _server);
	}
	uint32_t port;

private:
	void run()
	{
		WebSocketEvent events[64];
		while (!_stop) {
			_server->wait(0.01f);
			_server->update();
			int32_t n, total = 0;
			do {
				n = _server->websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, events, 64);
				for (int32_t i = 0; i < n; ++i) {
					if (events[i].event == WebSocketEventType::BINARY)
						_server->websocket_send_binary(events[i].client_id, events[i].data, events[i].size);
				}
				total += n;
			} while (n == 64);
			if (total)
				_server->send();
		}
	}
	WebServer *_server;
	std::thread _thread;
	std::atomic<bool> _stop{false};
};

// The minimal Beast echo server: one thread per connection, synchronous reads and writes.
class BeastServer
{
public:
	BeastServer() : _acceptor(_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
	{
		port = _acceptor.local_endpoint().port();
		_thread = std::thread([this] {
			beast::error_code ec;
			tcp::socket s(_io);
			_acceptor.accept(s, ec);
			if (ec)
				return;
			s.set_option(tcp::no_delay(true));
			beast::websocket::stream<tcp::socket> ws(std::move(s));
			ws.read_message_max(64 * 1024 * 1024);
			// One frame per message, as the web server sends.
			ws.auto_fragment(false);
			ws.accept(ec);
			beast::flat_buffer buffer;
			while (!ec) {
				ws.read(buffer, ec);
				if (ec)
					break;
				ws.binary(true);
				ws.write(buffer.data(), ec);
				buffer.consume(buffer.size());
			}
		});
	}
	~BeastServer() { _thread.join(); }
	uint32_t port;

private:
	asio::io_context _io;
	tcp::acceptor _acceptor;
	std::thread _thread;
};

struct Globals
{
	Globals()
	{
		memory_globals::init();
		network::init();
	}
} globals;

template <class Server> void echo_round_trips(benchmark::State &state)
{
	const size_t size = size_t(state.range(0));
	std::vector<char> message(size, 'm');
	Server server;
	{
		EchoClient client(server.port);
		for (auto _ : state)
			client.round_trip(message);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
	state.counters["round_trips_per_s"] =
		benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_echo_web_server(benchmark::State &state) { echo_round_trips<OurServer>(state); }
BENCHMARK(BM_echo_web_server)->Arg(64)->Arg(4096)->Arg(1 << 20)->UseRealTime();

void BM_echo_beast(benchmark::State &state) { echo_round_trips<BeastServer>(state); }
BENCHMARK(BM_echo_beast)->Arg(64)->Arg(4096)->Arg(1 << 20)->UseRealTime();

// Messages per second with 100 in flight: the client writes them all, then reads every echo.
const int IN_FLIGHT = 100;

template <class Server> void echo_pipelined(benchmark::State &state)
{
	const size_t size = size_t(state.range(0));
	std::vector<char> message(size, 'm');
	Server server;
	{
		EchoClient client(server.port);
		for (auto _ : state)
			client.pipelined(message, IN_FLIGHT);
	}
	state.counters["messages_per_s"] =
		benchmark::Counter(double(state.iterations()) * IN_FLIGHT, benchmark::Counter::kIsRate);
}

void BM_pipelined_web_server(benchmark::State &state) { echo_pipelined<OurServer>(state); }
BENCHMARK(BM_pipelined_web_server)->Arg(64)->Arg(4096)->UseRealTime();

void BM_pipelined_beast(benchmark::State &state) { echo_pipelined<BeastServer>(state); }
BENCHMARK(BM_pipelined_beast)->Arg(64)->Arg(4096)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
