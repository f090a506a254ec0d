#pragma once

// A file server for the file-client tests, written from the protocol alone with plain POSIX
// sockets: it listens on a free loopback port, takes one client, reads its request lines and
// answers them from an in-memory set of files. A test may take over any request with a handler
// (to answer late, out of order, wrongly or not at all) and may close the connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace foundation_2013_test {

struct FakeRequest
{
	std::string line;
	std::string command;
	std::string file;
	long long id = -1;
	long long handle = -1;
	long long position = -1;
	long long size = -1;
};

class FakeFileServer
{
public:
	// True when the handler answered (or chose to answer nothing); false leaves the request to the
	// standard answer.
	using Handler = std::function<bool(FakeFileServer &, const FakeRequest &)>;

	FakeFileServer();
	~FakeFileServer();
	FakeFileServer(const FakeFileServer &) = delete;
	FakeFileServer &operator=(const FakeFileServer &) = delete;

	uint16_t port() const { return _port; }
	void set_handler(Handler handler);

	// The server thread's calls.
	void send(const std::string &bytes);
	// {"id" : <id>, <members>} and a line feed, then the raw data.
	void answer(long long id, const std::string &members, const std::string &data = "");
	bool answer_standard(const FakeRequest &r);
	void close_connection();

	// Request lines received so far.
	std::vector<std::string> lines();
	// Waits for n lines, or until the server stopped reading; true when they came.
	bool wait_for_lines(size_t n);

	// The files served (set before the client asks), below `root`.
	std::map<std::string, std::string> files;
	std::string root = "root";
	// Names opened, by handle - 1.
	std::vector<std::string> opened;

private:
	void run();
	void handle_line(const std::string &line);

	int _listener = -1;
	int _peer = -1;
	uint16_t _port = 0;
	std::atomic<bool> _stop{false};
	std::mutex _mutex;
	std::condition_variable _arrived;
	std::vector<std::string> _lines;
	// The server reads no more: the client left, or the server is closing.
	bool _reading_ended = false;
	Handler _handler;
	std::thread _thread;
};

// The member's text in a compact JSON line (a string without its quotes), "" when missing.
std::string json_member(const std::string &line, const std::string &key);

} // namespace foundation_2013_test
