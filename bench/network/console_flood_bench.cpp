// A console round trip (an "echo" message out, its echo back) of a well-behaved client, alone and
// while another client floods the console with malformed frames as fast as its socket takes them.
// The owner pumps the console on its own thread as a program would (wait, then update and dispatch).
//
//   build/default/bench/network/console_flood_bench_2018   (the report is on standard error)
// Ratio: BM_console_round_trip/1 over BM_console_round_trip/0.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"
#include "foundation/network/websocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace gorvane;

namespace {

// A masked client frame.
std::string client_frame(uint32_t opcode, const std::string &payload)
{
	static const uint8_t key[4] = {1, 2, 3, 4};
	const websocket::HeaderBytes h = websocket::write_masked_header(opcode, uint32_t(payload.size()), key);
	std::string body(payload);
	websocket::mask(&body[0], payload.data(), payload.size(), key);
	return std::string(reinterpret_cast<const char *>(h.data), h.size) + body;
}

// A blocking WebSocket connection to the console's path "/".
struct Client
{
	explicit Client(unsigned port)
	{
		fd = socket(AF_INET, SOCK_STREAM, 0);
		const int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(uint16_t(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
			std::abort();
		send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
				 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
	}
	~Client() { close(fd); }
	bool send_all(const std::string &bytes)
	{
		for (size_t at = 0; at < bytes.size();) {
			const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			at += size_t(n);
		}
		return true;
	}
	// Reads until the received bytes hold the marker; everything before it is dropped.
	bool receive_until(const std::string &marker)
	{
		char buffer[65536];
		for (;;) {
			const size_t found = received.find(marker);
			if (found != std::string::npos) {
				received.erase(0, found + marker.size());
				return true;
			}
			if (received.size() > marker.size())
				received.erase(0, received.size() - marker.size());
			const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
			if (n <= 0)
				return false;
			received.append(buffer, size_t(n));
		}
	}
	int fd;
	std::string received;
};

void echo(void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length)
{
	static_cast<ConsoleServer *>(user_data)->send_message(message, data, length, true, int(client));
}

void BM_console_round_trip(benchmark::State &state)
{
	const bool flood = state.range(0) != 0;
	network::init();
	ConsoleServer *server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1));
	server->hook_receiver("echo", server, echo);
	std::atomic<bool> stop{false};
	std::thread owner([&] {
		while (!stop) {
			server->wait(0.01f);
			server->update_and_dispatch();
		}
	});
	{
		const unsigned port = server->address().port;
		Client fine(port);
		std::unique_ptr<Client> flooder;
		std::thread flooding;
		if (flood) {
			flooder.reset(new Client(port));
			flooding = std::thread([&] {
				std::string frames;
				for (int i = 0; i < 4096; ++i)
					frames += client_frame(websocket::TEXT, "{");
				while (!stop && flooder->send_all(frames)) {
				}
			});
		}
		uint64_t n = 0;
		if (!fine.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		for (auto _ : state) {
			const std::string marker = "rt" + std::to_string(++n) + "x";
			if (!fine.send_all(
					client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}")) ||
				!fine.receive_until(marker)) {
				state.SkipWithError("lost the connection");
				break;
			}
		}
		stop = true;
		if (flooder)
			::shutdown(flooder->fd, SHUT_RDWR);
		if (flooding.joinable())
			flooding.join();
	}
	owner.join();
	server->unhook_receiver("echo");
	ConsoleServer::shutdown();
	network::shutdown();
}
BENCHMARK(BM_console_round_trip)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	// The parse warnings printed by the console go nowhere; the report goes to standard error.
	if (!std::freopen("/dev/null", "w", stdout))
		return 1;
	memory_globals::init();
	benchmark::ConsoleReporter reporter;
	reporter.SetOutputStream(&std::cerr);
	reporter.SetErrorStream(&std::cerr);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	memory_globals::shutdown();
	benchmark::Shutdown();
	return 0;
}
