// A web server that answers every GET with one fixed page, for load tests with wrk.
//   http_bench_host [--port N] [--bind ADDR] [--seconds S] [--body-bytes N]
// Prints "listening on ADDR:PORT" first; the owner loop is wait(0.01) + update + answer requests.

#include "foundation/memory/memory.h"
#include "foundation/network/network.h"
#include "foundation/network/web_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace gorvane;

namespace {

void usage(FILE *out)
{
	std::fprintf(out,
		"usage: http_bench_host [--port N] [--bind ADDR] [--seconds S] [--body-bytes N]\n"
		"Answers every GET with one fixed HTML page until S seconds have passed (default 30).\n");
}

} // namespace

int main(int argc, char **argv)
{
	int32_t port = 0;
	const char *bind = "127.0.0.1";
	double seconds = 30;
	size_t body_bytes = 612;
	for (int i = 1; i < argc; ++i) {
		// A flag that needs a value but stands last, such as a closing "--port", matches no branch
		// below and ends in the usage text with exit code 2.
		const bool has_value = i + 1 < argc;
		if (!std::strcmp(argv[i], "--help")) {
			usage(stdout);
			return 0;
		} else if (!std::strcmp(argv[i], "--port") && has_value) {
			port = std::atoi(argv[++i]);
		} else if (!std::strcmp(argv[i], "--bind") && has_value) {
			bind = argv[++i];
		} else if (!std::strcmp(argv[i], "--seconds") && has_value) {
			seconds = std::atof(argv[++i]);
		} else if (!std::strcmp(argv[i], "--body-bytes") && has_value) {
			body_bytes = size_t(std::atol(argv[++i]));
		} else {
			usage(stderr);
			return 2;
		}
	}
	// The bind text carries no port, so ":0" is added to give the check a full address. Both
	// checks come before memory and network start, so this return has nothing to shut down.
	if (!SocketAddress::is_valid_string((std::string(bind) + ":0").c_str()) || port < 0 || port > 65535) {
		usage(stderr);
		return 2;
	}
	memory_globals::init();
	network::init();
	// Only the ip of this address is used; the port goes in through PortRange.
	const SocketAddress at((std::string(bind) + ":0").c_str());
	WebServer *server =
		WebServer::create(memory_globals::default_allocator(), PortRange{port, port, port}, at.ip);
	char text[SocketAddress::TEXT_SIZE];
	server->address().to_string(text);
	std::printf("listening on %s\n", text);
	// A piped stdout is fully buffered, so without the flush a script waiting for this line might
	// not see it until exit.
	std::fflush(stdout);

	const std::string body(body_bytes, 'x');
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	PendingRequest requests[64];
	while (std::chrono::steady_clock::now() < end) {
		server->wait(0.01f);
		server->update();
		const int32_t n = server->requests(requests, 64);
		for (int32_t i = 0; i < n; ++i)
			server->respond_html(requests[i].client_id, body.c_str());
		// One send follows the whole batch of up to 64 answers, and a pass without requests skips
		// it.
		if (n)
			server->send();
	}
	// Teardown runs in reverse: the server goes back to its allocator before the network and the
	// allocators shut down.
	WebServer::destroy(memory_globals::default_allocator(), server);
	network::shutdown();
	memory_globals::shutdown();
	return 0;
}
