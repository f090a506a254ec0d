#pragma once

// A console server on a free port of 127.0.0.1, made before each test and destroyed after it; the
// console tests' fixtures start from it.

#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"

#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace console_test {

class ConsoleServerFixture : public foundation_2013_test::ThrowingAssertions
{
protected:
	void SetUp() override
	{
		ThrowingAssertions::SetUp();
		gorvane::network::init();
		server = gorvane::make_console_server(*gorvane::memory_globals::default_allocator(), 0);
		ASSERT_NE(server, nullptr);
		port = server->listen_address()._port;
	}
	void TearDown() override
	{
		gorvane::destroy_console_server(*gorvane::memory_globals::default_allocator(), server);
		gorvane::network::shutdown();
		ThrowingAssertions::TearDown();
	}

	gorvane::ConsoleServer *server = nullptr;
	uint16_t port = 0;
};

} // namespace console_test
