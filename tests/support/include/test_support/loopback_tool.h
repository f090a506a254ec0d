#pragma once

// Console tools on the loopback for tests of a server that runs in the test's own thread: a churn
// of connects closed at once, peers that connect, send a message and close again and again, and a
// new tool that asks and waits for its answer while the server
// is updated.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

// Connects to `port`, each closed 2.5 ms after it began, until destroyed: some 400 a second, and
// at most PER_UPDATE after each update_passed(). Seven an update is that rate between frames of a
// host at 60 Hz; a build whose updates are slower (a sanitizer's) meets the same churn per update,
// since the tests are about what an update does with the connects, not how many it takes.
class ConnectChurn
{
public:
	static constexpr int PER_UPDATE = 7;

	explicit ConnectChurn(uint16_t port);
	~ConnectChurn();
	ConnectChurn(const ConnectChurn &) = delete;
	ConnectChurn &operator=(const ConnectChurn &) = delete;

	// The server was updated once: the churn may go on.
	void update_passed();

private:
	std::atomic<int> _allowance{PER_UPDATE};
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

// Peers that each connect, send one message and close, one after the other from a thread of their
// own, keeping `waiting` of the messages sent and not yet handled (the test counts them handled in
// `handled`, from its value when they start): each is a newcomer to the server, as a peer that comes back again and again. A
// `greeting` (a WebSocket upgrade) goes first when given, the message once its answer came.
class ReconnectingSenders
{
public:
	ReconnectingSenders(uint16_t port, uint32_t waiting, std::string message,
		const std::atomic<uint32_t> &handled, std::string greeting = "");
	~ReconnectingSenders();
	ReconnectingSenders(const ReconnectingSenders &) = delete;
	ReconnectingSenders &operator=(const ReconnectingSenders &) = delete;

	// Messages sent whole, each on a connection of its own.
	uint32_t sent() const { return _sent; }

private:
	void send_one(const sockaddr_in &addr);

	std::string _message;
	std::string _greeting;
	std::atomic<uint32_t> _sent{0};
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

struct ToolAnswer
{
	bool answered = false; // a reply holding the awaited text came
	double seconds = 0; // from the connect to the answer, or to giving up
};

// A new tool connects to `port` and sends `frame`; `update` runs every 16 ms (the host's frames)
// until a reply holding `reply` arrives or `frames` updates have passed (4 s of frames at 60 Hz;
// counted in frames, as a loaded machine slows each frame, not what a frame owes the tool).
ToolAnswer ask_as_new_tool(uint16_t port, const std::string &frame, const std::string &reply,
	const std::function<void()> &update, uint32_t frames = 240);

} // namespace test_support
