// detach() checks that only OPEN events wait while other threads queue events: the check reads the
// event queue under the server's lock (run under TSan to see the difference).

#include "web_server_harness.h"

#include <atomic>
#include <memory>
#include <thread>

namespace web_test {
namespace {

TEST_F(WebServerTest, detach_checks_the_event_queue_under_the_lock)
{
	start();
	std::vector<std::unique_ptr<RawClient>> clients;
	std::atomic<bool> done{false};
	std::thread checker([this, &done] {
		DetachedClient none(memory_globals::default_allocator());
		while (!done)
			EXPECT_FALSE(server->detach(0xFFFFFFF0u, none)); // no such client: only the check runs
	});
	// Every connection queues an OPEN event (and nothing else) while the checker reads the queue;
	// the queue grows and moves in memory as it does.
	for (int i = 0; i < 40; ++i) {
		clients.emplace_back(new RawClient(port()));
		clients.back()->send(upgrade_request());
		pump(2);
	}
	size_t opened = 0;
	EXPECT_TRUE(pump_until([&] {
		opened += take_events(uint32_t(WebSocketEventType::OPEN)).size();
		return opened == clients.size();
	}));
	done = true;
	checker.join();
}

} // namespace
} // namespace web_test
