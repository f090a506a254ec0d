/*
 * Runs the CUE SDK calls against a scripted server and checks what they return, what
 * CorsairGetLastError reports and what lands in a journal file. The suite writes the script to a
 * scratch folder and names it in CUE_SCRIPT before the first SDK call, because the script is read
 * once per process. Every test then begins with a handshake and without a journal. The expected
 * values come from the lines of SCRIPT, so the two must change together.
 */
#include "cue/cue_sdk.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using test_support::read_lines;
using test_support::ScratchFolder;
using test_support::write_text;

namespace {

// One server for the whole process: the stand-in reads its script once.
constexpr const char *SCRIPT = "# two devices, the second without LEDs\n"
							   "versions \"1.2.3\" - 2 3 1\n"
							   "device 2 \"K 95\" 1 2 7\n"
							   "led 17 1.5 2.5 3.5 4.5\n"
							   "led 18 10 20 30 40\n"
							   "device 1 - 0 0 0\n"
							   "key A 17\n"
							   "error CorsairReleaseControl 2\n";

class CueSdk : public ::testing::Test
{
protected:
	static ScratchFolder *folder;
	// Needs the shared folder at construction, which holds because SetUpTestSuite runs before the
	// first fixture object is built.
	std::string _journal = (*folder / "journal.txt");

	static void SetUpTestSuite()
	{
		folder = new ScratchFolder();
		write_text((*folder / "cue.script"), SCRIPT);
		::setenv("CUE_SCRIPT", (*folder / "cue.script").c_str(), 1);
	}
	static void TearDownTestSuite()
	{
		delete folder;
		folder = nullptr;
	}
	void SetUp() override
	{
		::setenv("CUE_JOURNAL", _journal.c_str(), 1);
		// The handshake comes before the removal, so whatever it may journal is gone when the test
		// body starts and the line counts there hold.
		CorsairPerformProtocolHandshake();
		std::remove(_journal.c_str());
	}
};
ScratchFolder *CueSdk::folder = nullptr;

TEST_F(CueSdk, handshake_reports_the_scripted_versions)
{
	CorsairProtocolDetails details = CorsairPerformProtocolHandshake();
	EXPECT_EQ(CorsairGetLastError(), CE_Success);
	EXPECT_STREQ(details._sdk_version, "1.2.3");
	// The dash in the versions line comes back as a null pointer, not as text.
	EXPECT_EQ(details._server_version, nullptr);
	EXPECT_EQ(details._sdk_protocol_version, 2);
	EXPECT_EQ(details._server_protocol_version, 3);
	EXPECT_TRUE(details._breaking_changes);
}

TEST_F(CueSdk, describes_the_scripted_devices_and_positions)
{
	ASSERT_EQ(CorsairGetDeviceCount(), 2);
	CorsairDeviceInfo *keyboard = CorsairGetDeviceInfo(0);
	ASSERT_NE(keyboard, nullptr);
	EXPECT_EQ(keyboard->_type, CDT_Keyboard);
	EXPECT_STREQ(keyboard->_model, "K 95");
	EXPECT_EQ(keyboard->_caps_mask, 7);
	EXPECT_EQ(keyboard->_leds_count, 2);
	EXPECT_EQ(CorsairGetDeviceInfo(1)->_model, nullptr);
	EXPECT_EQ(CorsairGetDeviceInfo(2), nullptr);
	EXPECT_EQ(CorsairGetLastError(), CE_InvalidArguments);

	CorsairLedPositions *positions = CorsairGetLedPositions();
	ASSERT_NE(positions, nullptr);
	ASSERT_EQ(positions->_number_of_leds, 2);
	EXPECT_EQ(positions->_positions[0]._led_id, 17);
	EXPECT_DOUBLE_EQ(positions->_positions[0]._top, 1.5);
	EXPECT_DOUBLE_EQ(positions->_positions[0]._width, 4.5);
	EXPECT_EQ(CorsairGetLedPositionsByDeviceIndex(1)->_number_of_leds, 0);
	EXPECT_EQ(CorsairGetLedPositionsByDeviceIndex(-1), nullptr);
}

TEST_F(CueSdk, scripted_errors_fail_the_call_and_stay_with_the_calling_thread)
{
	EXPECT_TRUE(CorsairRequestControl(0));
	EXPECT_EQ(CorsairGetLastError(), CE_Success);
	EXPECT_FALSE(CorsairReleaseControl(0));
	int32_t other_thread_error = -1;
	// The last error is kept per thread: a new thread without a handshake reads
	// CE_ProtocolHandshakeMissing, while this one keeps CE_NoControl, scripted as code 2.
	std::thread([&] { other_thread_error = CorsairGetLastError(); }).join();
	EXPECT_EQ(CorsairGetLastError(), CE_NoControl);
	EXPECT_EQ(other_thread_error, CE_ProtocolHandshakeMissing);
	EXPECT_EQ(CorsairGetLedIdForKeyName('A'), 17);
	EXPECT_EQ(CorsairGetLedIdForKeyName('Z'), 0);
	EXPECT_EQ(CorsairGetLastError(), CE_InvalidArguments);
}

TEST_F(CueSdk, journals_colour_batches_with_the_calling_thread)
{
	CorsairLedColor colors[] = {{17, 255, 0, 1}, {18, 2, 3, 4}};
	EXPECT_TRUE(CorsairSetLedsColors(2, colors));
	// Joining before the next call fixes the order of the journal lines; colors + 1 passes LED 18
	// alone.
	std::thread([&] { CorsairSetLedsColors(1, colors + 1); }).join();
	EXPECT_FALSE(CorsairSetLedsColors(1, nullptr));
	std::vector<std::string> lines = read_lines(_journal);
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "CorsairSetLedsColors 2 [17 255 0 1] [18 2 3 4] -> true");
	EXPECT_EQ(lines[1], "[other thread] CorsairSetLedsColors 1 [18 2 3 4] -> true");
	EXPECT_EQ(lines[2], "CorsairSetLedsColors 1 -> false");
}

} // namespace
