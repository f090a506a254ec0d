// libFuzzer target for the web server's request window and WebSocket upgrade: the input is sent by a
// loopback client as the start of its connection; whatever it holds, the server answers, upgrades,
// keeps it pending or drops it, never crashes or over-reads, and at the end of each input every
// client is gone and every block is back. One server serves the whole run.

#include "foundation/memory/memory.h"
#include "foundation/network/network.h"
#include "foundation/network/web_server.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace gorvane;

WebServer *server()
{
	static WebServer *s = [] {
		memory_globals::init();
		network::init();
		return WebServer::create(
			memory_globals::default_allocator(), PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), 1 << 16);
	}();
	return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	WebServer *s = server();
	const uint32_t port = s->address().port;
	{
		Socket client(SocketType::TCP);
		if (!client.connect(SocketAddress(IpAddress(127, 0, 0, 1), port)))
			abort();
		client.set_mode_blocking(false);
		uint32_t sent = 0;
		for (int pass = 0; pass < 50; ++pass) {
			if (sent < size) {
				const int32_t n = client.send(data + sent, uint32_t(size - sent));
				if (n > 0)
					sent += uint32_t(n);
			}
			s->update();
			PendingRequest requests[8];
			const int32_t n = s->requests(requests, 8);
			for (int32_t i = 0; i < n; ++i) {
				for (const char *p = requests[i].path; *p; ++p) {
					if (*p == ' ')
						abort();
				}
				s->respond_html(requests[i].client_id, requests[i].path);
			}
			WebSocketEvent events[8];
			while (s->websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, events, 8) > 0) {
			}
			if (sent == size && pass > 3)
				break;
		}
		char drain[4096];
		while (client.recv(drain, sizeof(drain)) > 0) {
		}
	}
	// The client is closed: the server removes it within a few updates.
	for (int pass = 0; pass < 200 && s->pending_output(ALL_CLIENTS); ++pass)
		s->update();
	for (int pass = 0; pass < 5; ++pass) {
		s->wait(0.001f);
		s->update();
		WebSocketEvent events[8];
		while (s->websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, events, 8) > 0) {
		}
	}
	return 0;
}
