#include "safe_save/safe_save.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using safe_save::Way;

struct NameCase
{
	const char *target;
	size_t name_max;
	const char *expected;
};

// The scratch name stays within the folder's name limit by shortening the file's own name.
TEST(SafeSaveScratchName, KeepsWithinTheNameLimit)
{
	const NameCase cases[] = {
		{"/out/scene.kvx", 255, "/out/scene.kvx.12.3.partial"},
		{"scene.kvx", 255, "scene.kvx.12.3.partial"},
		{"/out/scene.kvx", 20, "/out/scene.k.12.3.partial"},
		{"/out/scene.kvx", 13, "/out/.12.3.partial"},
	};
	for (const NameCase &c : cases) {
		char out[64];
		ASSERT_EQ(safe_save::scratch_name(c.target, 12, 3, c.name_max, out, sizeof(out)), 0) << c.target;
		EXPECT_STREQ(out, c.expected);
	}
	const std::string name(249, 'n');
	char out[PATH_MAX];
	ASSERT_EQ(safe_save::scratch_name(("/x/" + name).c_str(), 99999, 4000000000u, 255, out, sizeof(out)), 0);
	EXPECT_EQ(std::strlen(out) - 3, 255u);
	char small[8];
	EXPECT_EQ(safe_save::scratch_name("/out/scene.kvx", 1, 1, 255, small, sizeof(small)), ENAMETOOLONG);
}

class SafeSave : public ::testing::Test
{
protected:
	std::string path(const char *name) const { return _folder / name; }
	test_support::ScratchFolder _folder;
};

// Writes `text` the way a line does: plan, open, write, close, commit.
int save_text(const std::string &path, const std::string &text)
{
	safe_save::Save save;
	int fd = -1;
	if (const int e = safe_save::plan(path.c_str(), save))
		return e;
	if (const int e = safe_save::open(save, fd))
		return e;
	const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
	::close(fd);
	if (!written)
		return EIO;
	return safe_save::commit(save);
}

TEST_F(SafeSave, PlansByWhatThePathNames)
{
	test_support::write_text(path("file"), "x");
	test_support::write_text(path("linked"), "x");
	ASSERT_EQ(::link(path("linked").c_str(), path("second").c_str()), 0);
	ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
	ASSERT_EQ(::symlink("link", path("loop_a").c_str()), 0);
	ASSERT_EQ(::symlink("loop_b", path("loop_a2").c_str()), 0);
	ASSERT_EQ(::symlink("loop_a2", path("loop_b").c_str()), 0);
	ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0666), 0);
	test_support::write_text(path("read_only"), "x");
	ASSERT_EQ(::chmod(path("read_only").c_str(), 0444), 0);
	struct Case
	{
		const char *name;
		int error;
		Way way;
		const char *target;
	} cases[] = {
		{"file", 0, Way::BESIDE, "file"},
		{"missing", 0, Way::BESIDE, "missing"},
		{"link", 0, Way::BESIDE, "file"},
		{"loop_a", 0, Way::BESIDE, "file"},
		{"loop_a2", ELOOP, Way::BESIDE, ""},
		{"linked", 0, Way::COPY_IN, "linked"},
		{"pipe", 0, Way::IN_PLACE, "pipe"},
		{"read_only", EACCES, Way::BESIDE, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		safe_save::Save save;
		EXPECT_EQ(safe_save::plan(path(c.name).c_str(), save), c.error);
		if (c.error)
			continue;
		EXPECT_EQ(save._way, c.way);
		EXPECT_EQ(std::string(save._target), path(c.target));
	}
}

// A save given up, or one whose folder is gone, leaves nothing behind; a target created only to be
// held goes again.
TEST_F(SafeSave, AbandonedSavesLeaveNothing)
{
	test_support::write_text(path("old"), "previous");
	for (const char *name : {"old", "new"}) {
		SCOPED_TRACE(name);
		safe_save::Save save;
		int fd = -1;
		ASSERT_EQ(safe_save::plan(path(name).c_str(), save), 0);
		ASSERT_EQ(safe_save::open(save, fd, true), 0);
		EXPECT_GE(save._target_fd, 0);
		ASSERT_EQ(::write(fd, "cut", 3), 3);
		::close(fd);
		safe_save::abandon(save);
		EXPECT_EQ(save._target_fd, -1);
	}
	EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"old"});
	EXPECT_EQ(test_support::read_text(path("old")), "previous");
	EXPECT_EQ(save_text(path("gone/new"), "x"), ENOENT);
}

TEST_F(SafeSave, KeepsModeAndLinks)
{
	test_support::write_text(path("a"), "previous");
	ASSERT_EQ(::chmod(path("a").c_str(), 0751), 0);
	ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
	ASSERT_EQ(save_text(path("a"), "new content"), 0);
	EXPECT_EQ(test_support::read_text(path("b")), "new content");
	struct stat st;
	ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751u);
	EXPECT_EQ(st.st_nlink, 2u);

	ASSERT_EQ(::unlink(path("b").c_str()), 0);
	ASSERT_EQ(save_text(path("a"), "third"), 0);
	ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751u);
	EXPECT_EQ(test_support::read_text(path("a")), "third");
	EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"a"});
}

} // namespace
