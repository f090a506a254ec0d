// The console server beside a crowd of tools: a log call's work does not grow with them, and past
// the host's ceiling a newcomer takes a silent connection's place while the tools that speak stay
// served.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/logging.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/web_server.h"

#include "console_fixture.h"
#include "web_server_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(
	ConsoleCrowdTest, past_the_hosts_ceiling_a_newcomer_takes_a_silent_ones_place_and_the_tools_stay_served)
{
	ConsoleServer::shutdown();
	server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), 3);
	port = server->address().port;
	connect_tools(2);
	// The tools speak; the third connection only listens and never answers a ping.
	for (auto &t : tools)
		t->send(web_test::client_frame(websocket::TEXT, "{type = \"hello\"}"));
	for (int k = 0; k < 5; ++k)
		pump();
	connect_tools(1);
	RawClient &silent = *tools.back();
	RawClient late(port);
	late.send(web_test::upgrade_request());
	for (int k = 0; k < 2000 && !silent.poll(); ++k)
		pump();
	EXPECT_TRUE(silent.closed()) << "the silent connection makes room";
	for (int k = 0; k < 2000 && server->client_count() != 3; ++k)
		pump();
	EXPECT_EQ(3u, server->client_count());
	late.poll();
	EXPECT_EQ(web_test::UPGRADE_RESPONSE, late.received().substr(0, web_test::UPGRADE_RESPONSE_SIZE))
		<< "the newcomer is let in";
	logging::info("crowd_test", "still here");
	pump();
	tools.pop_back();
	EXPECT_EQ(2u, tools_with("still here"));
	late.poll();
	EXPECT_NE(std::string::npos, late.received().find("still here"));
}

void count_message(void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t)
{
	++*static_cast<int *>(user_data);
}

TEST_F(ConsoleCrowdTest, an_update_reads_as_many_messages_of_all_tools_together_as_the_order_charges_it_for)
{
	int handed = 0;
	server->hook_receiver("count", &handed, count_message);
	connect_tools(3);
	// Each tool's 64 messages are in the server's sockets before the next update looks.
	std::string batch;
	for (int i = 0; i < 64; ++i)
		batch += web_test::client_frame(websocket::TEXT, "{type = \"count\"}");
	for (auto &t : tools)
		t->send(batch);
	int most = 0, updates = 0;
	while (handed < 3 * 64 && updates < 2000) {
		const int before = handed;
		pump();
		most = std::max(most, handed - before);
		++updates;
	}
	EXPECT_EQ(3 * 64, handed) << "every message is handed on";
	EXPECT_LE(most, 64) << "an update's worth is 64 messages, whoever sent them";
	server->unhook_receiver("count");
}

} // namespace
} // namespace gorvane
