/*
 * Runs a TCP server on loopback that plays the remote end of a line-based JSON file protocol for
 * tests. A background thread accepts one client, cuts the incoming bytes into newline-terminated
 * requests and passes each to an optional test handler, falling back to built-in replies from an
 * in-memory file map. The mutex guards the handler, the recorded lines and the end-of-reading
 * flag, which test threads use to wait for traffic.
 */
#include "fake_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace foundation_2013_test {

std::string json_member(const std::string &line, const std::string &key)
{
	// Matches only this exact spacing, so `"id":7` is not found, while `"id" : 7,` yields "7".
	const std::string tag = "\"" + key + "\" : ";
	const size_t at = line.find(tag);
	if (at == std::string::npos)
		return "";
	size_t p = at + tag.size();
	if (line[p] == '"') {
		std::string text;
		for (++p; p < line.size() && line[p] != '"'; ++p) {
			// Drops the backslash and keeps the next character as is: `\"` becomes a quote, but
			// `\n` becomes a plain n.
			if (line[p] == '\\')
				++p;
			text += line[p];
		}
		return text;
	}
	const size_t end = line.find_first_of(",}", p);
	return line.substr(p, end - p);
}

FakeFileServer::FakeFileServer()
{
	_listener = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port is left at zero, so the system picks a free one and getsockname reads it back.
	socklen_t length = sizeof a;
	if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
		::listen(_listener, 4) != 0 ||
		::getsockname(_listener, reinterpret_cast<sockaddr *>(&a), &length) != 0)
		throw std::runtime_error("the fake file server cannot listen");
	_port = ntohs(a.sin_port);
	_thread = std::thread([this] { run(); });
}

FakeFileServer::~FakeFileServer()
{
	// The thread must end before the descriptors close, since it polls them; it sees the flag
	// within about one 50 ms poll.
	_stop = true;
	_thread.join();
	if (_peer >= 0)
		::close(_peer);
	::close(_listener);
}

void FakeFileServer::set_handler(Handler handler)
{
	std::lock_guard<std::mutex> hold(_mutex);
	_handler = std::move(handler);
}

void FakeFileServer::send(const std::string &bytes)
{
	size_t done = 0;
	while (done < bytes.size() && _peer >= 0) {
		// MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
		// would kill the test process.
		const ssize_t n = ::send(_peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n <= 0)
			return;
		done += size_t(n);
	}
}

void FakeFileServer::answer(long long id, const std::string &members, const std::string &data)
{
	send("{\"id\" : " + std::to_string(id) + (members.empty() ? "" : ", " + members) + "}\n" + data);
}

// Returns false, having sent nothing, for an unknown command or for opening an absent file.
bool FakeFileServer::answer_standard(const FakeRequest &r)
{
	const auto file = files.find(r.file);
	if (r.command == "connect")
		answer(r.id, "\"success\" : true");
	else if (r.command == "exists")
		answer(r.id, std::string("\"exists\" : ") + (file != files.end() ? "true" : "false"));
	else if (r.command == "size")
		answer(r.id, "\"size\" : " + std::to_string(file != files.end() ? long(file->second.size()) : -1L));
	else if (r.command == "hash")
		answer(r.id, std::string("\"hash\" : \"") + (file != files.end() ? "0123abcd" : "") + "\"");
	else if (r.command == "open" || r.command == "raw") {
		std::string name = r.file;
		// With root "/r", a raw request for "/r/a" looks up "a", undoing the prefix that "list"
		// adds.
		if (r.command == "raw" && name.compare(0, root.size() + 1, root + "/") == 0)
			name = name.substr(root.size() + 1);
		const auto found = files.find(name);
		if (found == files.end())
			return false;
		// Handles are one-based positions in this list, so entries must stay in place for later
		// reads.
		opened.push_back(name);
		answer(r.id,
			"\"handle\" : " + std::to_string(opened.size()) +
				", \"size\" : " + std::to_string(found->second.size()));
	} else if (r.command == "read") {
		const std::string &bytes = files[opened.at(size_t(r.handle - 1))];
		// Reading 5 bytes at position 8 of a 10-byte file sends a count of 2, then those 2 raw
		// bytes after the header line.
		const std::string piece =
			size_t(r.position) < bytes.size() ? bytes.substr(size_t(r.position), size_t(r.size)) : "";
		answer(r.id, "\"data\" : " + std::to_string(piece.size()), piece);
	} else if (r.command == "close")
		answer(r.id, "");
	else if (r.command == "list") {
		std::string list;
		for (const auto &f : files)
			list += (list.empty() ? "\"" : ", \"") + root + "/" + f.first + "\"";
		answer(r.id, "\"list\" : [" + list + "], \"root\" : \"" + root + "\"");
	} else
		return false;
	return true;
}

void FakeFileServer::close_connection()
{
	if (_peer >= 0)
		::close(_peer);
	_peer = -1;
}

std::vector<std::string> FakeFileServer::lines()
{
	std::lock_guard<std::mutex> hold(_mutex);
	return _lines;
}

bool FakeFileServer::wait_for_lines(size_t n)
{
	std::unique_lock<std::mutex> hold(_mutex);
	// There is no timeout; a client that disconnects early ends the wait and gives false.
	_arrived.wait(hold, [&] { return _lines.size() >= n || _reading_ended; });
	return _lines.size() >= n;
}

void FakeFileServer::handle_line(const std::string &line)
{
	FakeRequest r;
	r.line = line;
	r.command = json_member(line, "command");
	r.file = json_member(line, "file");
	for (auto field : {std::make_pair(&r.id, "id"), std::make_pair(&r.handle, "handle"),
			 std::make_pair(&r.position, "position"), std::make_pair(&r.size, "size")}) {
		const std::string text = json_member(line, field.second);
		if (!text.empty())
			*field.first = std::atoll(text.c_str());
	}
	Handler handler;
	{
		std::lock_guard<std::mutex> hold(_mutex);
		_lines.push_back(line);
		// Copied so that it runs unlocked and may itself call lines() or set_handler() without
		// deadlock.
		handler = _handler;
	}
	// Waiters wake before the reply is sent, so a seen line does not mean an answered one.
	_arrived.notify_all();
	if (!(handler && handler(*this, r)))
		answer_standard(r);
}

void FakeFileServer::run()
{
	while (!_stop && _peer < 0) {
		pollfd p = {_listener, POLLIN, 0};
		if (::poll(&p, 1, 50) == 1)
			_peer = ::accept(_listener, nullptr, nullptr);
	}
	std::string pending;
	char buffer[65536];
	while (!_stop && _peer >= 0) {
		pollfd p = {_peer, POLLIN, 0};
		if (::poll(&p, 1, 50) != 1)
			continue;
		const ssize_t n = ::recv(_peer, buffer, sizeof buffer, 0);
		if (n <= 0)
			break;
		pending.append(buffer, size_t(n));
		// Handles several requests from one read and keeps a partial last line for the next;
		// rechecking the peer stops once a handler closes the connection.
		for (size_t end; _peer >= 0 && (end = pending.find('\n')) != std::string::npos;) {
			const std::string line = pending.substr(0, end);
			pending.erase(0, end + 1);
			handle_line(line);
		}
	}
	{
		std::lock_guard<std::mutex> hold(_mutex);
		_reading_ended = true;
	}
	_arrived.notify_all();
}

} // namespace foundation_2013_test
