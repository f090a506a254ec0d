/*
 * Checks when a read counts as a disk seek: when the previous read was on another file, or when it
 * does not start where that one ended. The counter is shared by all files, so each read reports
 * only its own increase. The conversion of seek time to milliseconds is checked too.
 */
#include "foundation/io/system_file.h"
#include "foundation/network/disk_emulation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace gorvane;

namespace {

// Reads from /dev/zero: every read succeeds, whatever its offset.
struct ZeroFile
{
	ZeroFile() : file(::open("/dev/zero", O_RDONLY), 1 << 30) {}
	~ZeroFile() { file.close(); }
	uint64_t read(uint32_t n)
	{
		// Callers may ask for at most 64 bytes.
		char scratch[64];
		uint64_t before = disk_emulation::seeks();
		file.read(scratch, n);
		return disk_emulation::seeks() - before;
	}
	SystemFile file;
};

} // namespace

TEST(DiskEmulation, sequential_pieces_cost_one_seek)
{
	ZeroFile a;
	EXPECT_EQ(a.read(10), 1u);
	EXPECT_EQ(a.read(10), 0u);
	EXPECT_EQ(a.read(10), 0u);
}

TEST(DiskEmulation, switching_files_costs_a_seek_every_time)
{
	ZeroFile a, b;
	EXPECT_EQ(a.read(8), 1u);
	EXPECT_EQ(b.read(8), 1u);
	EXPECT_EQ(a.read(8), 1u);
	EXPECT_EQ(b.read(8), 1u);
}

TEST(DiskEmulation, moving_away_costs_a_seek_moving_to_the_expected_place_does_not)
{
	ZeroFile a;
	a.read(16);
	a.file.set_position(16);
	EXPECT_EQ(a.read(16), 0u);
	// The last read ended at 32, so 5 is out of sequence.
	a.file.set_position(5);
	EXPECT_EQ(a.read(16), 1u);
}

TEST(DiskEmulation, sleep_is_the_truncated_product)
{
	struct Case
	{
		// 0.0125 seconds is 12.5 ms and gives 12; a negative time gives 0.
		float seconds;
		uint32_t ms;
	} cases[] = {{0.0f, 0}, {-1.0f, 0}, {0.0005f, 0}, {0.001f, 1}, {0.0125f, 12}, {2.0f, 2000}};
	for (const Case &c : cases)
		EXPECT_EQ(disk_emulation::seek_milliseconds(c.seconds), c.ms) << c.seconds;
	EXPECT_EQ(disk_emulation::seek_time(), 0.0f);
}
