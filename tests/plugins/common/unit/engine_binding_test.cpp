// The common layer against the engine stand-in: allocator forwarding, logging, record, hashes.

#include "crash_handlers.h"
#include "engine.h"
#include "engine_plugin_record.h"
#include "murmur/murmur_hash.h"
#include "plugin_allocator.h"
#include "plugin_helpers.h"
#include "plugin_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace engine;

struct EngineFixture : ::testing::Test
{
	void SetUp() override
	{
		engine_set_log_echo(false);
		engine_start(EngineOptions{});
	}
	void TearDown() override
	{
		engine_stop();
		engine_set_log_echo(true);
	}
	static EngineAllocatorApi *allocators()
	{
		return static_cast<EngineAllocatorApi *>(lookup_engine_api(ENGINE_API_ALLOCATOR));
	}
	static EngineLogApi *log() { return static_cast<EngineLogApi *>(lookup_engine_api(ENGINE_API_LOG)); }
};

TEST_F(EngineFixture, engine_allocator_forwards_to_the_named_engine_allocator)
{
	EngineAllocatorHandle handle = allocators()->make_plugin_allocator("binding_test");
	plugins::EngineAllocator allocator(handle, allocators());
	void *block = allocator.allocate(100, 32);
	ASSERT_NE(block, nullptr);
	// An address aligned to 32 leaves no remainder when divided by 32.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
	// The engine accounts for the 100 bytes asked for, under the name given to
	// make_plugin_allocator.
	EXPECT_EQ(engine_outstanding_bytes("binding_test"), 100u);
	allocator.deallocate(block);
	EXPECT_EQ(engine_outstanding_bytes("binding_test"), 0u);
	// Makes just the next allocation fail; the wrapper must pass the null on to its caller.
	engine_fail_next_allocations(1);
	EXPECT_EQ(allocator.allocate(8, 8), nullptr);
	allocators()->destroy_plugin_allocator(handle);
	// Neither the refused allocation nor destroying the emptied allocator may count as an engine
	// failure.
	EXPECT_EQ(engine_failure_count(), 0);
}

TEST_F(EngineFixture, empty_engine_allocator_hands_out_nothing)
{
	// Built without a handle or a table, so there is nothing to forward to; both calls must cope
	// with that.
	plugins::EngineAllocator allocator;
	EXPECT_EQ(allocator.allocate(8, 8), nullptr);
	allocator.deallocate(nullptr);
}

TEST_F(EngineFixture, stack_log_keeps_511_characters)
{
	// 700 characters overrun the 512-byte stack buffer, which holds 511 characters and the
	// terminating zero. The rest is cut off, and the text still arrives as one line.
	std::string text(700, 'y');
	plugins::log_stack(log(), plugins::LogLevel::error, "RazerChroma", "%s", text.c_str());
	auto lines = engine_log_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, EngineLogLevel::error);
	EXPECT_EQ(lines[0].system, "RazerChroma");
	EXPECT_EQ(lines[0].text, text.substr(0, 511));
}

TEST_F(EngineFixture, log_without_a_table_writes_nothing)
{
	plugins::log_stack(nullptr, plugins::LogLevel::info, "X", "text");
	EXPECT_TRUE(engine_log_lines().empty());
}

TEST_F(EngineFixture, crash_handlers_are_asked_for_kinds_zero_to_four_in_order)
{
	plugins::install_crash_handlers(lookup_engine_api);
	EXPECT_EQ(engine_crash_kinds_requested(), (std::vector<int>{0, 1, 2, 3, 4}));
	auto *crash = static_cast<EngineCrashApi *>(lookup_engine_api(ENGINE_API_CRASH));
	// The abort signal is SIGABRT here (not the number 22 of other systems).
	EXPECT_EQ(reinterpret_cast<void *>(std::signal(SIGABRT, SIG_DFL)), crash->handler(1));
	// set_terminate returns the handler it replaces, just as signal does above, so each check
	// reads the installed handler and removes it in the same step.
	EXPECT_EQ(reinterpret_cast<void *>(std::set_terminate(nullptr)), crash->handler(2));
}

TEST_F(EngineFixture, tables_the_engine_lacks_are_null_and_opaque_ones_distinct)
{
	// Ids 7 and 99 have no table, so a caller must be ready for null. Ids 8 and 9 do have one
	// each, and the two must not share an address.
	EXPECT_EQ(lookup_engine_api(7), nullptr);
	EXPECT_EQ(lookup_engine_api(99), nullptr);
	EXPECT_NE(lookup_engine_api(8), nullptr);
	EXPECT_NE(lookup_engine_api(8), lookup_engine_api(9));
}

TEST(EnginePluginRecord, id_other_than_zero_gives_null_and_leaves_the_record)
{
	plugins::EnginePluginRecord record = {};
	plugins::EnginePluginRecord entries = {};
	entries.plugin_name = [] { return "x"; };
	// Id 1 is tried first, while the record is still zeroed, so that any write to it would show in
	// the two checks below.
	EXPECT_EQ(plugins::plugin_record_for(1, &record, 3, entries), nullptr);
	EXPECT_EQ(record.api_tag, 0u);
	EXPECT_EQ(record.plugin_name, nullptr);
	EXPECT_EQ(plugins::plugin_record_for(0, &record, 3, entries), &record);
	// Asking again must give the same record, not a new one or null.
	EXPECT_EQ(plugins::plugin_record_for(0, &record, 3, entries), &record);
	EXPECT_EQ(record.api_tag, 128u);
	EXPECT_EQ(record.api_variant, 3u);
	// Only plugin_name was set in the entries, so a slot that was left empty must stay null in the
	// record.
	EXPECT_EQ(record.setup_runtime, nullptr);
}

TEST(MurmurHash, plugin_id_of_the_eye_tracking_plugin)
{
	const char *name = "tobii_eyetracking_plugin";
	EXPECT_EQ(murmur::hash_64(name, std::strlen(name), 0), 0x2ee89430e3aeac1dull);
}

TEST(MurmurHash, empty_text_with_seed_zero_is_zero)
{
	EXPECT_EQ(murmur::hash_32("", 0, 0), 0u);
	// The same single byte must hash differently under seeds 0 and 1.
	EXPECT_NE(murmur::hash_32("a", 1, 0), murmur::hash_32("a", 1, 1));
}

TEST(PluginHelpers, platform_names)
{
	struct Case
	{
		const char *text;
		bool platform;
	} cases[] = {{"win32", true}, {"ps4", true}, {"xb1", true}, {"linux", true}, {"Linux", false},
		{"win", false}, {"", false}, {nullptr, false}};
	// The match is exact and case-sensitive: "linux" passes, "Linux" and the prefix "win" do not,
	// and null is answered with false. The message swaps null for a word because streaming a null
	// char pointer is undefined.
	for (const Case &c : cases)
		EXPECT_EQ(plugins::is_platform_name(c.text), c.platform) << (c.text ? c.text : "null");
}

TEST(PluginHelpers, path_beside_the_library_is_absolute_and_bounded)
{
	char path[4096];
	ASSERT_TRUE(plugins::path_beside_plugin("lib.so", path, sizeof(path)));
	EXPECT_EQ(path[0], '/');
	// "/lib.so" is 7 characters long, so the last 7 characters must be the separator and the file
	// name.
	EXPECT_EQ(std::string(path).substr(std::string(path).size() - 7), "/lib.so");
	char small[4];
	// Even "/lib.so" with its terminator needs 8 bytes, so a buffer of 4 must be refused, not
	// filled with a shortened path.
	EXPECT_FALSE(plugins::path_beside_plugin("lib.so", small, sizeof(small)));
	EXPECT_FALSE(plugins::path_beside_plugin(nullptr, path, sizeof(path)));
}

TEST(PluginHelpers, random_seeds_differ_between_calls)
{
	EXPECT_NE(plugins::random_seed(), plugins::random_seed());
}

} // namespace
