// The console server beside a crowd of tools: a log call's work does not grow with them, and past
// the host's ceiling a newcomer is turned away while the tools connected stay served.

#include "foundation/error/logging.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/web_server.h"

#include "console_fixture.h"
#include "web_server_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gorvane {
namespace {

using web_test::RawClient;

struct ConsoleCrowdTest : gorvane_test::ConsoleFixture
{
	// Tools on "/", each upgraded and counted as a client of the console.
	void connect_tools(size_t count)
	{
		for (size_t i = 0; i < count; ++i) {
			tools.emplace_back(new RawClient(port));
			tools.back()->send(web_test::upgrade_request());
			for (int k = 0; k < 2000 && server->client_count() != tools.size(); ++k)
				pump();
			ASSERT_EQ(tools.size(), server->client_count());
		}
		pump();
		for (auto &t : tools)
			t->poll();
	}
	// The tools whose received bytes hold the text.
	size_t tools_with(const std::string &text)
	{
		size_t n = 0;
		for (auto &t : tools) {
			t->poll();
			n += t->received().find(text) != std::string::npos;
		}
		return n;
	}

	std::vector<std::unique_ptr<RawClient>> tools;
};

TEST_F(ConsoleCrowdTest, a_log_line_is_pushed_to_a_few_tools_at_once_and_to_the_rest_by_the_update)
{
	connect_tools(40);
	// A log call sends what it can without a look at every tool: a loopback send is in the tool's
	// socket when it returns.
	logging::info("crowd_test", "one line for all");
	const size_t at_once = tools_with("one line for all");
	EXPECT_GE(at_once, 1u);
	EXPECT_LE(at_once, size_t(WebServer::CLIENTS_IN_TURN));
	pump();
	EXPECT_EQ(tools.size(), tools_with("one line for all"));
	// A few tools stay served as at once as before: a log call reaches them all.
	tools.resize(3);
	for (int k = 0; k < 2000 && server->client_count() != tools.size(); ++k)
		pump();
	ASSERT_EQ(tools.size(), server->client_count());
	logging::info("crowd_test", "a line for a few");
	EXPECT_EQ(tools.size(), tools_with("a line for a few"));
}

TEST_F(ConsoleCrowdTest, past_the_hosts_ceiling_a_newcomer_is_turned_away_and_the_tools_stay_served)
{
	ConsoleServer::shutdown();
	server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), 2);
	port = server->address().port;
	connect_tools(2);
	RawClient late(port);
	late.send(web_test::upgrade_request());
	for (int k = 0; k < 2000 && !late.poll(); ++k)
		pump();
	EXPECT_TRUE(late.closed()) << "the newcomer's connection ends";
	EXPECT_EQ("", late.received());
	EXPECT_EQ(2u, server->client_count());
	logging::info("crowd_test", "still here");
	pump();
	EXPECT_EQ(2u, tools_with("still here"));
}

} // namespace
} // namespace gorvane
