#pragma once

// A flush of a folder that fails, for the save paths' tests: set as safe_save::calls().fsync, it
// fails every flush of a folder with EIO and flushes files as ever, so a save gets as far as
// replacing the file before it hears of the fault.

namespace test_support {

int fail_folder_flush(int fd);

} // namespace test_support
