/*
 * Keeps one sending thread per peer busy while the total sent stays around a set lead over the
 * messages handled. Start the senders, wait until each has sent or failed, then stop them, which
 * joins the threads and returns the total.
 */
#include "test_support/cheap_senders.h"

#include <chrono>

namespace test_support {

void start_cheap_senders(CheapSenders &senders, uint32_t peers,
	std::function<bool(uint32_t, const std::string &)> send, const std::string &message,
	const std::atomic<uint32_t> &handled)
{
	std::string chunk;
	for (uint32_t i = 0; i < MESSAGES_A_SEND; ++i)
		chunk += message;
	const uint32_t lead = LEAD_A_PEER * peers;
	for (uint32_t peer = 0; peer < peers; ++peer)
		senders.writers.emplace_back([&senders, &handled, send, chunk, lead, peer] {
			bool first = true;
			while (!senders.stop) {
				if (senders.sent - handled >= lead) {
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
					continue;
				}
				if (!send(peer, chunk))
					break;
				senders.sent += MESSAGES_A_SEND;
				if (first)
					++senders.started;
				first = false;
			}
			// Counts a writer that never sent, or the wait for all starts would not end.
			if (first)
				++senders.started;
			++senders.done;
		});
}

void wait_for_cheap_senders(const CheapSenders &senders, const std::function<void()> &pump)
{
	while (senders.started < senders.writers.size())
		pump();
}

uint32_t stop_cheap_senders(CheapSenders &senders, const std::function<void()> &pump)
{
	// Pumping goes on after the flag, as a writer may still be inside send.
	senders.stop = true;
	// Bounded: a writer whose send fails ends at once.
	for (int i = 0; i < 40000 && senders.done < senders.writers.size(); ++i)
		pump();
	for (std::thread &w : senders.writers)
		w.join();
	senders.writers.clear();
	return senders.sent;
}

} // namespace test_support
