#include "steam_calls.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace workshop_uploader {
namespace {

TEST(SteamCalls, result_codes_have_their_texts)
{
	struct Case
	{
		int code;
		const char *text;
	} cases[] = {
		{1, "succeeded"},
		{2, "generic failure (probably empty content directory)"},
		{8, "invalid param"},
		{9, "file not found; invalid workshop item, invalid preview file or invalid content path"},
		{15, "access denied"},
		{25, "preview file too large or steam cloud limit reached"},
		{33, "failed to aquire ugc lock"},
		{0, "unkown error"},
		{3, "unkown error"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(result_text(c.code), c.text) << c.code;
}

class AwaitCall : public ::testing::Test
{
protected:
	void start(const char *faults)
	{
		::setenv("STEAM_STANDIN_DIR", _state.path().c_str(), 1);
		::setenv("STEAM_STANDIN_FAULTS", faults, 1);
		ASSERT_TRUE(SteamAPI_Init());
	}
	void TearDown() override
	{
		SteamAPI_Shutdown();
		::unsetenv("STEAM_STANDIN_FAULTS");
	}
	SteamAPICall_t create() { return SteamUGC()->CreateItem(kStandinAppId, k_EWorkshopFileTypeCommunity); }

	test_support::ScratchFolder _state;
};

TEST_F(AwaitCall, a_delivered_result_is_copied)
{
	start("create=25");
	CreateItemResult_t result{};
	EXPECT_EQ(await_call(create(), result), CallStatus::done);
	EXPECT_EQ(result.m_eResult, k_EResultLimitExceeded);
}

TEST_F(AwaitCall, an_io_failure_leaves_the_result_untouched)
{
	start("io_failure=create");
	CreateItemResult_t result{};
	// A marker value: a zeroed or overwritten result would no longer hold 42.
	result.m_nPublishedFileId = 42;
	EXPECT_EQ(await_call(create(), result), CallStatus::io_failure);
	EXPECT_EQ(result.m_nPublishedFileId, 42u);
}

TEST_F(AwaitCall, a_lost_result_ends_in_the_timeout)
{
	start("lost=create");
	CreateItemResult_t result{};
	const auto began = std::chrono::steady_clock::now();
	EXPECT_EQ(await_call(create(), result, std::chrono::milliseconds(200)), CallStatus::timed_out);
	// Its time-out, which a loaded machine lengthens by tenths of a second, not tenfold.
	const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
	EXPECT_GE(took, 0.2);
	EXPECT_LT(took, 1.5);
	// The waiter is gone: a later pump must not touch it.
	SteamAPI_RunCallbacks();
}

TEST_F(AwaitCall, the_pump_sleeps_between_rounds)
{
	start("");
	CreateItemResult_t result{};
	ASSERT_EQ(await_call(create(), result), CallStatus::done);
	std::string journal = test_support::read_text(_state / "journal.log");
	std::smatch pumps;
	ASSERT_TRUE(std::regex_search(journal, pumps, std::regex("deliver create pumps=([0-9]+)")));
	// A busy loop pumps thousands of times within the delay; a sleeping one a handful.
	EXPECT_LT(std::stoi(pumps[1]), 50);
}

} // namespace
} // namespace workshop_uploader
