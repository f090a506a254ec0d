/*
 * Tests saving a scene's text to disk, with success reported as null and failure as an error text.
 * Good saves are read back and compared byte for byte. Failures are forced through the system: a
 * missing folder, the Linux device /dev/full and a lowered file-size limit. The error has to name
 * the path in each case.
 */
#include "scene_tree/scene_file.h"

#include "foundation/io/file_system.h"
#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>

using namespace gorvane;
using test_support::ScratchFolder;

namespace {

class SceneFile : public gorvane_test::MemoryGlobalsTest
{
protected:
	// The FileSystem is gone when this returns, yet callers read the error, so its text must not
	// live inside that object.
	const char *save(const std::string &path, const std::string &text)
	{
		FileSystem fs("");
		return write_scene_file(
			fs, path.c_str(), text.data(), uint32_t(text.size()), memory_globals::default_allocator());
	}

	// Larger than one output window, so the file gets more than one write.
	std::string big_text() const
	{
		std::string text;
		// Numbered keys make each line different, so a block that is lost, repeated or misplaced
		// shows in the comparison.
		for (int i = 0; text.size() < 100000; ++i)
			text += "\nkey" + std::to_string(i) + " = " + std::to_string(i * 0.25);
		return text + "\n";
	}

	ScratchFolder _folder;
};

// Lowers the file-size limit for the scope, so writes past it come back short and then fail.
class FileSizeLimit
{
public:
	explicit FileSizeLimit(rlim_t bytes)
	{
		getrlimit(RLIMIT_FSIZE, &_saved);
		// By default SIGXFSZ ends the process. It must be ignored before the limit drops, so that
		// the write returns an error instead.
		_old_handler = std::signal(SIGXFSZ, SIG_IGN);
		rlimit lowered = _saved;
		// Only the soft limit is lowered; a process may raise that again up to the hard limit
		// without privileges, which the destructor relies on.
		lowered.rlim_cur = bytes;
		setrlimit(RLIMIT_FSIZE, &lowered);
	}
	~FileSizeLimit()
	{
		setrlimit(RLIMIT_FSIZE, &_saved);
		std::signal(SIGXFSZ, _old_handler);
	}

private:
	rlimit _saved;
	void (*_old_handler)(int);
};

} // namespace

TEST_F(SceneFile, writes_exactly_the_text)
{
	const std::string path = _folder / "scene.kvx";
	const std::string text = big_text();
	EXPECT_EQ(save(path, "old contents that are longer than the new"), nullptr);
	EXPECT_EQ(save(path, text), nullptr);
	std::vector<char> bytes = test_support::read_file(path);
	EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
	// An empty text over a file of more than 100000 bytes must leave nothing of the old contents.
	EXPECT_EQ(save(path, ""), nullptr);
	EXPECT_TRUE(test_support::read_file(path).empty());
}

TEST_F(SceneFile, a_file_that_cannot_be_opened_is_an_error_naming_the_path)
{
	const std::string path = _folder / "missing/scene.kvx";
	const char *error = save(path, "\nsource_path = \"\"\n");
	ASSERT_NE(error, nullptr);
	EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
	EXPECT_FALSE(test_support::file_exists(path));
}

TEST_F(SceneFile, a_full_device_fails_the_save)
{
	// The device opens normally and fails on write. The text is 18 bytes long, which is the count
	// the message gives.
	const char *error = save("/dev/full", "\nsource_path = \"\"\n");
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(std::string(error),
		"Cannot write `/dev/full`: Cannot write 18 bytes at offset 0: No space left on device");
}

TEST_F(SceneFile, a_short_write_fails_the_save)
{
	const std::string path = _folder / "cut.kvx";
	const char *error;
	{
		// The inner scope lifts the limit before the checks run, so it covers nothing but the
		// save.
		FileSizeLimit limit(1000);
		error = save(path, big_text());
	}
	ASSERT_NE(error, nullptr);
	EXPECT_NE(std::string(error).find("File too large"), std::string::npos) << error;
	EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
}
