// console_host: runs the console server until a client sends the reboot command or the time is up.
// It logs a line under "console_host" once a second and sends every "echo" message back to the
// client that sent it.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/format.h"
#include "foundation/error/logging.h"
#include "foundation/io/clock.h"
#include "foundation/memory/memory.h"
#include "foundation/network/address_text.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace gorvane;

namespace {

const char *const USAGE =
	"usage: console_host [--port N] [--bind ADDR] [--seconds S] [--max-connections N]\n"
	"\n"
	"Runs the console server and prints `listening on ADDR:PORT` on its first line.\n"
	"  --port N             port to listen on; 0 (the default) takes any free port\n"
	"  --bind ADDR          address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)\n"
	"  --seconds S          exit after S seconds (default: only on the reboot command)\n"
	"  --max-connections N  connections held at once (default 256); past it a newcomer\n"
	"                       takes the place of one silent for four seconds, or is\n"
	"                       answered 503 (full house) when every one was heard lately\n"
	"Logs a line under \"console_host\" once a second, sends every message of type\n"
	"\"echo\" back to its sender and exits 0 when a client sends {command = \"reboot\"}.\n";

struct Options
{
	long port = 0;
	IpAddress bind = IpAddress(127, 0, 0, 1);
	double seconds = -1;
	long max_connections = ConsoleServer::DEFAULT_MAX_CONNECTIONS;
};

// Reads the arguments; prints the reason and returns false on bad ones.
bool read_options(int argc, char **argv, Options &o)
{
	// Every option takes the value after it.
	for (int i = 1; i < argc; i += 2) {
		const char *arg = argv[i];
		const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
		char *end = nullptr;
		if (std::strcmp(arg, "--port") == 0 && value) {
			o.port = std::strtol(value, &end, 10);
			if (*end || o.port < 0 || o.port > 65535) {
				std::fprintf(stderr, "console_host: --port needs a number in 0-65535, not `%s`\n", value);
				return false;
			}
		} else if (std::strcmp(arg, "--bind") == 0 && value) {
			if (!is_ipv4_string(value)) {
				std::fprintf(
					stderr, "console_host: --bind needs an address like 127.0.0.1, not `%s`\n", value);
				return false;
			}
			o.bind = ipv4_from_string(value);
		} else if (std::strcmp(arg, "--max-connections") == 0 && value) {
			o.max_connections = std::strtol(value, &end, 10);
			if (*end || o.max_connections < 1 || o.max_connections > 1000000) {
				std::fprintf(
					stderr, "console_host: --max-connections needs a number in 1-1000000, not `%s`\n", value);
				return false;
			}
		} else if (std::strcmp(arg, "--seconds") == 0 && value) {
			o.seconds = std::strtod(value, &end);
			if (*end || !(o.seconds >= 0)) {
				std::fprintf(
					stderr, "console_host: --seconds needs a number of 0 or more, not `%s`\n", value);
				return false;
			}
		} else {
			std::fprintf(stderr, "console_host: unknown or incomplete argument `%s`\n%s", arg, USAGE);
			return false;
		}
	}
	return true;
}

void echo(void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length)
{
	static_cast<ConsoleServer *>(user_data)->send_message(message, data, length, true, int(client));
}

// Raises the descriptor limit's soft value to its hard one, as servers do: every connection held is
// a descriptor, and a silent one costs little else. A limit that cannot be raised is said and kept.
void raise_descriptor_limit()
{
	rlimit limit;
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
		std::fprintf(stderr, "console_host: cannot read the descriptor limit: %s\n", std::strerror(errno));
		return;
	}
	if (limit.rlim_cur == limit.rlim_max)
		return;
	limit.rlim_cur = limit.rlim_max;
	if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
		std::fprintf(stderr, "console_host: cannot raise the descriptor limit: %s\n", std::strerror(errno));
}

// The owner's loop: true when it ended on the reboot command.
bool run(ConsoleServer &server, double seconds)
{
	Clock clock;
	clock.lap();
	double elapsed = 0, next_tick = 0;
	unsigned tick = 0;
	while (seconds < 0 || elapsed < seconds) {
		if (elapsed >= next_tick) {
			logging::info(
				"console_host", error::format("tick %u, %u clients", tick++, server.client_count()));
			next_tick += 1.0;
		}
		server.wait(0.05f);
		if (!server.update_and_dispatch_until_reboot())
			return true;
		elapsed += clock.lap();
	}
	return false;
}

} // namespace

int main(int argc, char **argv)
{
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
			std::fputs(USAGE, stdout);
			return 0;
		}
	}
	Options options;
	if (!read_options(argc, argv, options))
		return 2;

	raise_descriptor_limit();
	memory_globals::init();
	network::init();
	const int32_t port = int32_t(options.port);
	ConsoleServer *server =
		ConsoleServer::init(PortRange{port, port, port}, options.bind, uint32_t(options.max_connections));
	char address[SocketAddress::TEXT_SIZE];
	server->address().to_string(address);
	std::printf("listening on %s\n", address);
	std::fflush(stdout);
	server->hook_receiver("echo", server, echo);

	const bool rebooted = run(*server, options.seconds);
	logging::info("console_host", rebooted ? "reboot command received, exiting" : "time is up, exiting");
	server->flush(0);

	server->unhook_receiver("echo");
	ConsoleServer::shutdown();
	network::shutdown();
	memory_globals::shutdown();
	return 0;
}
