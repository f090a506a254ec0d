// Cost per log line of the console server's fan-out, with 0, 1 and 8 connected clients, against
// the same lines written to the file log with no console server. Every variant also prints the
// line to standard output, which this program sends to /dev/null so that it costs the same in all.
// Clients are raw loopback WebSocket connections whose threads read and discard every byte.
//
//   build/default/bench/console/console_bench_2018   (the report is on standard error)
// Ratios: BM_console_fan_out/N over BM_file_log.

#include "foundation/error/file_logging.h"
#include "foundation/error/logging.h"
#include "foundation/memory/memory.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gorvane;

namespace {

const char *const LINE = "frame 1234: streamed 17 packages, 3 pending, 0.42 ms";

// A connection to the console that reads everything on its own thread.
struct ReadingClient
{
	explicit ReadingClient(unsigned port)
	{
		fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(uint16_t(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
			std::abort();
		const char request[] =
			"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
			"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
		if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1))
			std::abort();
		reader = std::thread([this] {
			char buffer[65536];
			while (recv(fd, buffer, sizeof buffer, 0) > 0) {
			}
		});
	}
	~ReadingClient()
	{
		::shutdown(fd, SHUT_RDWR);
		reader.join();
		close(fd);
	}
	int fd;
	std::thread reader;
};

void BM_file_log(benchmark::State &state)
{
	const std::string path =
		std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/console_bench.log";
	file_logging::create(path.c_str(), nullptr);
	for (auto _ : state)
		logging::info("bench", LINE);
	file_logging::destroy();
	unlink(path.c_str());
}
BENCHMARK(BM_file_log);

void BM_console_fan_out(benchmark::State &state)
{
	const uint32_t clients = uint32_t(state.range(0));
	network::init();
	ConsoleServer *server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1));
	{
		std::vector<std::unique_ptr<ReadingClient>> connections;
		for (uint32_t i = 0; i < clients; ++i)
			connections.emplace_back(new ReadingClient(server->address().port));
		for (int i = 0; i < 10000 && server->client_count() < clients; ++i) {
			server->wait(0.001f);
			server->update_and_dispatch();
		}
		if (server->client_count() != clients)
			state.SkipWithError("clients did not connect");
		for (auto _ : state)
			logging::info("bench", LINE);
		server->flush(0);
	}
	for (int i = 0; i < 1000 && server->client_count() > 0; ++i) {
		server->wait(0.001f);
		server->update_and_dispatch();
	}
	ConsoleServer::shutdown();
	network::shutdown();
}
BENCHMARK(BM_console_fan_out)->Arg(0)->Arg(1)->Arg(8)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	// Console printing of the log lines goes nowhere; the report goes to standard error.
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
