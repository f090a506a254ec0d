#pragma once

// A console server on 127.0.0.1 (any free port) inside the memory globals, pumped by the test's
// own thread as its owner.

#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"

#include "support/memory_globals_fixture.h"

#include <functional>

namespace gorvane_test {

struct ConsoleFixture : MemoryGlobalsTest
{
	void SetUp() override
	{
		MemoryGlobalsTest::SetUp();
		gorvane::network::init();
		server = gorvane::ConsoleServer::init(gorvane::PortRange{0, 0, 0}, gorvane::IpAddress(127, 0, 0, 1));
		port = server->address().port;
	}
	void TearDown() override
	{
		gorvane::ConsoleServer::shutdown();
		gorvane::network::shutdown();
		MemoryGlobalsTest::TearDown();
	}

	// One pass of the owner's loop.
	void pump()
	{
		server->wait(0.005f);
		server->update_and_dispatch();
	}
	std::function<void()> pumper()
	{
		return [this] { pump(); };
	}

	gorvane::ConsoleServer *server = nullptr;
	unsigned port = 0;
};

} // namespace gorvane_test
