#pragma once

// File tests: memory globals started, reports throw, a scratch folder, the system calls of
// SystemFile and the retry clock of the file system put back after each test.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "foundation/io/file_system_platform_interface.h"
#include "foundation/io/system_file.h"
#include "support/memory_globals_fixture.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

namespace gorvane_test {

// A clock that only moves when the code under test sleeps.
struct FakeClock
{
	static double &now()
	{
		static double t = 0;
		return t;
	}
	static void sleep_ms(uint32_t ms) { now() += ms / 1000.0; }
	static double seconds() { return now(); }
};

class IoTest : public MemoryGlobals
{
protected:
	void SetUp() override
	{
		MemoryGlobals::SetUp();
		_platform = gorvane::system_file::platform();
		_clock = gorvane::file_system_platform_interface::clock();
		gorvane::file_system_platform_interface::clock() = {FakeClock::sleep_ms, FakeClock::seconds};
		FakeClock::now() = 0;
	}
	void TearDown() override
	{
		gorvane::system_file::platform() = _platform;
		gorvane::file_system_platform_interface::clock() = _clock;
		MemoryGlobals::TearDown();
	}
	// An open SystemFile on a path, failing the test when it cannot be opened.
	gorvane::SystemFile open_file(const std::string &path, int flags)
	{
		gorvane::SystemFile f;
		f.handle = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
		EXPECT_GE(f.handle, 0) << path;
		f.size = f.handle >= 0 ? uint64_t(lseek(f.handle, 0, SEEK_END)) : 0;
		if (f.handle >= 0)
			lseek(f.handle, 0, SEEK_SET);
		return f;
	}

	test_support::ScratchFolder _folder;
	gorvane::system_file::Platform _platform;
	gorvane::file_system_platform_interface::Clock _clock;
};

} // namespace gorvane_test
