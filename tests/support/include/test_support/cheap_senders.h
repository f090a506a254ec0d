#pragma once

// Peers that send cheap messages back to back until a tool is done, beside it: each writer sends
// MESSAGES_A_SEND messages at a time, and is at most LEAD_A_PEER messages a peer ahead (all writers
// together) of those the server handled; an update takes 64 of a peer at most, so no peer runs dry
// and little is left to drain once they stop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

constexpr uint32_t MESSAGES_A_SEND = 256;
constexpr uint32_t LEAD_A_PEER = 1024;

struct CheapSenders
{
	std::atomic<bool> stop{false};
	// Messages sent whole, writers that sent their first messages (or ended before), and writers
	// that ended.
	std::atomic<uint32_t> sent{0};
	std::atomic<uint32_t> started{0};
	std::atomic<uint32_t> done{0};
	std::vector<std::thread> writers;
};

// Starts one writer a peer: `send(peer, bytes)` sends the bytes (MESSAGES_A_SEND copies of
// `message`) on that peer, false when it could not. `handled` counts the messages the server handled.
void start_cheap_senders(CheapSenders &senders, uint32_t peers,
	std::function<bool(uint32_t, const std::string &)> send, const std::string &message,
	const std::atomic<uint32_t> &handled);
// Runs `pump` (the server's update) until every writer sent its first messages or ended: their own
// signal that they run, however long a loaded machine keeps a new thread waiting (a wait counted
// in updates would give up on a writer not yet run).
void wait_for_cheap_senders(const CheapSenders &senders, const std::function<void()> &pump);
// Stops the writers, running `pump` (the server's update) while their last chunks go; returns the
// messages they sent.
uint32_t stop_cheap_senders(CheapSenders &senders, const std::function<void()> &pump);

} // namespace test_support
