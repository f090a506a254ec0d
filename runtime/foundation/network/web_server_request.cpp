// A connection's request: judged on its own header lines within REQUEST_WINDOW bytes, answered
// 400 when malformed or too long, 501 when not a GET, 408 when late; a GET is listed for the owner
// to answer, or upgraded to a WebSocket (101) when its Origin is allowed (403 otherwise).

#include "foundation/network/web_server_internal.h"

#include "foundation/collection/string.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/address_text.h"
#include "foundation/network/network.h"
#include "foundation/utility/base64.h"
#include "foundation/utility/sha1.h"

#include <unistd.h>

#include <cstring>
#include <strings.h>

namespace gorvane {

namespace web_server_internal {

namespace {

const uint32_t REQUEST_WINDOW = 1023;
const char BAD_REQUEST[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
const char REQUEST_TIMEOUT[] = "HTTP/1.1 408 Request Timeout\r\n\r\n";
const char FORBIDDEN[] = "HTTP/1.1 403 Forbidden\r\n\r\n";
const char NOT_IMPLEMENTED[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
const char WEBSOCKET_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Searches a header line by its name, ignoring case; returns its value (after ": ") or null.
const char *header_value(const char *window, const char *name)
{
	const uint32_t n = strlen32(name);
	for (const char *line = std::strstr(window, "\r\n"); line; line = std::strstr(line + 2, "\r\n")) {
		const char *p = line + 2;
		if (p[0] == '\r' && p[1] == '\n')
			return nullptr;
		if (strncasecmp(p, name, n) == 0 && p[n] == ':') {
			p += n + 1;
			while (*p == ' ' || *p == '\t')
				++p;
			return p;
		}
	}
	return nullptr;
}

bool is_loopback_host(const char *host)
{
	if (string::equals_nocase(host, "localhost") || std::strcmp(host, "[::1]") == 0)
		return true;
	// The whole host must be the address: 127.0.0.1.example.com is a name, not a loopback address.
	return network::is_dotted_address(host) && is_ipv4_string(host) && ipv4_from_string(host).part(0) == 127;
}

// The host of an Origin value "scheme://host[:port][/...]", into out (empty when it has none).
void origin_host(const char *origin, char *out, uint32_t size)
{
	out[0] = 0;
	const char *p = std::strstr(origin, "://");
	if (!p)
		return;
	p += 3;
	uint32_t n = 0;
	const bool bracketed = *p == '[';
	while (*p && *p != '\r' && *p != '/' && n + 1 < size) {
		if (*p == ':' && !bracketed)
			break;
		if (*p == ']' && bracketed) {
			out[n++] = *p;
			break;
		}
		out[n++] = *p++;
	}
	out[n] = 0;
}

// The first line's path of a GET (after "GET "): true, with its end, when a space ends it; false
// when a CR or LF comes first or no space has come yet.
bool request_path_end(const char *path_start, const char **end, bool *malformed)
{
	const char *p = path_start;
	while (*p && *p != ' ' && *p != '\r' && *p != '\n')
		++p;
	*end = p;
	*malformed = *p == '\r' || *p == '\n';
	return *p == ' ';
}

} // namespace

void WebServerImpl::handle_request(Client &c)
{
	char window[REQUEST_WINDOW + 1];
	const uint32_t n = c.input.peek(window, REQUEST_WINDOW);
	window[n] = 0;
	// A NUL in the header would cut every search short, and a CR or LF in the path would smuggle
	// header lines into it: either is refused as soon as it arrives. The searches stop at a NUL, so
	// a header's end found lies before any; what follows the header (frames sent with an upgrade)
	// may hold NULs.
	const char *path_end = nullptr;
	bool malformed = false;
	const bool get = string::begins_with(window, "GET ");
	if (get)
		request_path_end(window + 4, &path_end, &malformed);
	const int32_t end = string::find_substring(window, "\r\n\r\n");
	if ((end < 0 && std::memchr(window, 0, n)) || malformed) {
		set_state(c, RESPONSE_PENDING);
		respond(c.id, BAD_REQUEST);
		return;
	}
	if (end < 0) {
		// A header that cannot end within the window would otherwise wait (and grow) forever.
		if (n == REQUEST_WINDOW) {
			set_state(c, RESPONSE_PENDING);
			respond(c.id, BAD_REQUEST);
		}
		return;
	}
	consume_input(c, uint32_t(end) + 4);
	connection_admission::request_came(c.presence, hearing_time());
	// Only this request's own header counts: what a client sent after it is not looked at.
	window[end + 4] = 0;
	set_state(c, RESPONSE_PENDING);
	if (!get) {
		respond(c.id, NOT_IMPLEMENTED);
		return;
	}
	const char *path_start = window + 4;
	const char *space = path_end;
	if (*space != ' ') {
		respond(c.id, BAD_REQUEST);
		return;
	}
	TempAllocator<1024> ta;
	Array<char> path(ta);
	const uint32_t path_length = uint32_t(space - path_start);
	path.resize(path_length + 1);
	std::memcpy(path.begin(), path_start, path_length);
	path[path_length] = 0;
	if (std::strstr(window, "Upgrade: websocket")) {
		upgrade(c, path.begin(), window);
		return;
	}
	c.request = _packets.write_packet(_ba, path.begin(), path_length + 1);
}

bool WebServerImpl::origin_allowed(Client &c, const char *window)
{
	// Tools send no Origin; a browser always does, naming the site of the page.
	const char *origin = header_value(window, "Origin");
	if (!origin)
		return true;
	char host[256];
	origin_host(origin, host, sizeof(host));
	if (is_loopback_host(host))
		return true;
	Socket s(c.socket);
	const SocketAddress local = s.local_address();
	s.release();
	char local_text[16];
	ipv4_to_string(local.ip, local_text);
	if (std::strcmp(host, local_text) == 0)
		return true;
	char name[256];
	if (gethostname(name, sizeof(name)) == 0) {
		name[sizeof(name) - 1] = 0;
		if (string::equals_nocase(host, name))
			return true;
	}
	return false;
}

void WebServerImpl::upgrade(Client &c, const char *path, const char *window)
{
	const char *key = std::strstr(window, "Sec-WebSocket-Key: ");
	const char *version = std::strstr(window, "Sec-WebSocket-Version: ");
	if (!key || !version) {
		respond(c.id, BAD_REQUEST);
		return;
	}
	if (!origin_allowed(c, window)) {
		respond(c.id, FORBIDDEN);
		return;
	}
	key += std::strlen("Sec-WebSocket-Key: ");
	const char *key_end = std::strchr(key, '\r');
	const uint32_t key_length = key_end ? uint32_t(key_end - key) : strlen32(key);

	Sha1Context sha;
	sha1_init(sha);
	sha1_update(sha, key, key_length);
	sha1_update(sha, WEBSOCKET_GUID, 36);
	uint8_t digest[20];
	sha1_final(sha, digest);
	char accept[29];
	base_64_encode(digest, 20, accept, sizeof(accept));

	static const char head[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
							   "Upgrade\r\nSec-WebSocket-Accept: ";
	char answer[32];
	std::memcpy(answer, accept, 28);
	std::memcpy(answer + 28, "\r\n\r\n", 4);
	SharedFrame *frame = nullptr;
	queue_bytes(c, frame, uint32_t(sizeof(head) - 1) + 32, head, uint32_t(sizeof(head) - 1), answer, 32);
	if (c.state == DROPPED)
		return;
	set_state(c, WEBSOCKET_OPEN);
	// Frames sent with the upgrade are heard as those read after it.
	if (c.input.size)
		connection_admission::heard(c.presence, hearing_time());
	c.path = IdString64(path);
	queue_event(c.id, c.path, WebSocketEventType::OPEN, nullptr, 0);
}

void WebServerImpl::time_out_request(Client &c, double now)
{
	if (c.state != READING_REQUEST || now - c.accepted_at <= double(_limits.request_timeout))
		return;
	set_state(c, RESPONSE_PENDING);
	respond(c.id, REQUEST_TIMEOUT);
}

} // namespace web_server_internal

} // namespace gorvane
