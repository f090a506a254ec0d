/*
 * Checks reading an item configuration into an ItemConfig and writing its published id back into
 * the same file. The fixture puts a text into item.cfg in a scratch folder, reads it with standard
 * output captured and keeps the log for the message checks. The rewrite tests mostly read first,
 * then set _published_id, then write: a write is refused when the file has changed since the read.
 * Afterwards they compare the file's text, and where it matters its mode, its links and the
 * entries of its folder.
 */
#include "item_config.h"

#include "logger.h"
#include "safe_save/safe_save.h"
#include "test_support/files.h"
#include "test_support/folder_flush.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workshop_uploader {
namespace {

using test_support::read_text;
using test_support::ScratchFolder;
using test_support::write_text;

class ItemConfigFile : public ::testing::Test
{
protected:
	// The messages are read from standard output, where the logger writes only while echo is on.
	// The setting outlives a test, so TearDown turns it off.
	void SetUp() override { set_echo(true); }
	void TearDown() override { set_echo(false); }

	// Reads `text` as the configuration; the log lines land in `_log`.
	bool read(const std::string &text, ItemConfig &item)
	{
		write_text(path(), text);
		::testing::internal::CaptureStdout();
		bool ok = read_item_config(path(), item);
		// googletest allows one capture of standard output at a time, so this one ends here
		// whether the read succeeded or not.
		_log = ::testing::internal::GetCapturedStdout();
		return ok;
	}
	std::string path() const { return _folder / "item.cfg"; }

	ScratchFolder _folder;
	std::string _log;
};

TEST_F(ItemConfigFile, every_key_fills_its_field)
{
	ItemConfig item;
	ASSERT_TRUE(read(R"(
		title = "  ";
		description = "Line one\nline two";
		preview = "C:\\mods\\preview.png";
		content = "content";
		language = "english";
		visibility = "friends";
		apply_for_sanctioned_status = false;
		tags = ("Maps", "Fun");
		published_id = 2000000001L;
	)",
		item))
		<< _log;
	EXPECT_EQ(item._title, "  ");
	// The raw string holds a backslash and an n here, and doubled backslashes in the preview path.
	// The configuration reader decodes them, so the expected values have a real line break and
	// single backslashes.
	EXPECT_EQ(item._description, "Line one\nline two");
	EXPECT_EQ(item._preview, "C:\\mods\\preview.png");
	EXPECT_EQ(item._content, "content");
	EXPECT_EQ(item._language, "english");
	EXPECT_EQ(item._visibility, "friends");
	EXPECT_EQ(item._apply_for_sanctioned_status, kSanctionFalse);
	EXPECT_EQ(item._tags, (std::vector<std::string>{"Maps", "Fun"}));
	EXPECT_EQ(item._published_id, 2000000001);
	// Reading stores the paths as written; the resolved ones stay empty.
	EXPECT_TRUE(item._resolved_content.empty() && item._resolved_preview.empty());
}

TEST_F(ItemConfigFile, absent_keys_take_their_defaults)
{
	ItemConfig item;
	ASSERT_TRUE(read("preview = \"p.png\";\npublished_id = 12;\n", item)) << _log;
	// An absent text reads as an empty one, so the two can't be told apart afterwards. The
	// sanctioned status does have a value of its own for absent.
	EXPECT_EQ(item._title, "");
	EXPECT_EQ(item._content, "");
	EXPECT_EQ(item._visibility, "");
	EXPECT_EQ(item._apply_for_sanctioned_status, kSanctionUnset);
	EXPECT_TRUE(item._tags.empty());
	EXPECT_EQ(item._published_id, 12);
	// A second item, so that the 12 read above can't stand in for the default id of 0. It also
	// shows that an empty tag array is accepted.
	ItemConfig fresh;
	ASSERT_TRUE(read("preview = \"p.png\";\ntags = [];\n", fresh));
	EXPECT_EQ(fresh._published_id, 0);
}

TEST_F(ItemConfigFile, bad_files_are_refused_with_a_message)
{
	// One character over the limit: 256 where 255 are allowed.
	std::string long_tag(kMaxTagLength + 1, 't');
	std::string many_tags = "tags = [";
	// The tags have 12 to 14 characters, far below the limit for one tag, so only the limit on
	// their sum can refuse them: 10 * 12 + 90 * 13 + 20 * 14 = 1570 characters even without
	// separators, against 1007.
	for (int i = 0; i < 120; ++i)
		many_tags += std::string(i ? ", " : "") + "\"tag_number_" + std::to_string(i) + "\"";
	many_tags += "];";
	struct Case
	{
		std::string text;
		// A part of the log, looked for anywhere in it. The message for an empty tag counts from
		// 1, so the second tag is "tag 2"; the one for a wrong type counts from 0, so the third
		// value is "element 2".
		const char *message;
	} cases[] = {
		{"title = \"x\";\n", "required field: 'preview' was not found in config file"},
		{"preview = 5;\n", "required field: 'preview' was not found in config file"},
		{"preview = \"p\"\ntitle = ;\n", "item config file not found"},
		{"preview = \"p\";\ntags = [\"Maps\", \"\"];\n", "tag 2 is empty; the Workshop refuses empty tags"},
		{"preview = \"p\";\ntags = (\"Maps,Fun\");\n", "tag \"Maps,Fun\" holds a comma"},
		{"preview = \"p\";\ntitle = 5;\n", "config field 'title' must be a text"},
		{"preview = \"p\";\nvisibility = true;\n", "config field 'visibility' must be a text"},
		{"preview = \"p\";\napply_for_sanctioned_status = 1;\n",
			"'apply_for_sanctioned_status' must be true or false"},
		{"preview = \"p\";\npublished_id = \"12\";\n", "config field 'published_id' must be an integer"},
		{"preview = \"p\";\npublished_id = -4L;\n", "'published_id' may not be negative"},
		{"preview = \"p\";\ntags = \"Maps\";\n", "'tags' must be a list or array of texts"},
		{"preview = \"p\";\ntags = (\"a\", \"b\", 3, \"c\");\n", "'tags' must hold only texts; element 2"},
		{"preview = \"p\";\ntags = [\"" + long_tag + "\"];\n", "is longer than 255 characters"},
		{"preview = \"p\";\n" + many_tags + "\n", "characters together; at most 1007 fit"},
	};
	for (const Case &c : cases) {
		ItemConfig item;
		EXPECT_FALSE(read(c.text, item)) << c.text;
		EXPECT_NE(_log.find(c.message), std::string::npos) << c.text << "\n" << _log;
	}
}

// A syntax error reads as a missing file, without a parse message.
TEST_F(ItemConfigFile, a_syntax_error_is_not_found_without_a_parse_line)
{
	ItemConfig item;
	EXPECT_FALSE(read("preview = \"p\";\ntitle = ;\n", item));
	EXPECT_NE(_log.find("[ERROR]: item config file not found\n"), std::string::npos) << _log;
	EXPECT_EQ(_log.find("syntax"), std::string::npos) << _log;
	EXPECT_EQ(_log.find("item.cfg:"), std::string::npos) << _log;
}

// Above 1 MiB the file is refused before parsing; exactly 1 MiB is read.
TEST_F(ItemConfigFile, files_above_one_mebibyte_are_refused)
{
	std::string head = "preview = \"p\";\n";
	// Fills the file up to the limit with a comment, which leaves the configuration valid. The 3
	// stands for "# " and the line end: 15 bytes of head + 2 + 1048558 + 1 = 1048576.
	std::string fits = head + "# " + std::string(kMaxItemFileSize - head.size() - 3, 'c') + "\n";
	ASSERT_EQ(fits.size(), kMaxItemFileSize);
	ItemConfig item;
	EXPECT_TRUE(read(fits, item)) << _log;
	ItemConfig too_big;
	// One more line end is still valid syntax, so the size alone causes the refusal.
	EXPECT_FALSE(read(fits + "\n", too_big));
	EXPECT_NE(
		_log.find("[ERROR]: item config file is larger than 1 MiB: " + path() + "\n"), std::string::npos)
		<< _log;
}

TEST_F(ItemConfigFile, a_missing_file_is_not_found)
{
	ItemConfig item;
	::testing::internal::CaptureStdout();
	// Calls the reader directly, because the fixture's read() would create the file first.
	EXPECT_FALSE(read_item_config(_folder / "absent.cfg", item));
	std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("item config file not found"), std::string::npos);
	EXPECT_EQ(log.find("syntax"), std::string::npos);
}

TEST_F(ItemConfigFile, rewrite_sets_the_id_and_keeps_everything_else)
{
	// The group and the note have no field in ItemConfig, so they survive only if the rewrite
	// works on the file's text and not on the fields alone.
	const char *original =
		"title = \"T\";\npreview = \"/abs/p.png\";\nextra = { depth = 3; };\nnote = \"keep\";\n";
	ItemConfig item;
	ASSERT_TRUE(read(original, item));
	::chmod(path().c_str(), 0600);
	item._published_id = 2000000005;
	std::string error;
	ASSERT_TRUE(write_item_config(path(), item, error)) << error;
	// Without an id in the file, the rewrite adds one as a last line, with the L suffix.
	EXPECT_EQ(read_text(path()), std::string(original) + "published_id = 2000000005L;\n");

	ItemConfig back;
	ASSERT_TRUE(read(read_text(path()), back)) << _log;
	EXPECT_EQ(back._published_id, 2000000005);
	EXPECT_EQ(back._apply_for_sanctioned_status, kSanctionUnset); // an unset status stays absent
	struct stat info;
	ASSERT_EQ(::stat(path().c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0600u);
	// A single entry shows that the rewrite left no temporary file behind.
	EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"item.cfg"});
}

// Only the bytes of the value change: comments, layout and number spellings are the user's.
TEST_F(ItemConfigFile, rewrite_keeps_every_byte_but_the_id)
{
	// Only the id on the last line is the item's own. The others are decoys for a plain text
	// search: one in a group, one in a string, one in a comment. The two numbers would show a
	// rewrite that parses and prints again: the ratio needs 17 digits, and the big one is 2^64 -
	// 1, beyond a signed 64-bit integer.
	const std::string kept_head = "// my mod\n"
								  "preview = \"p\"; # the picture\n"
								  "ratio = 0.30000000000000004;\n"
								  "big = 18446744073709551615;\n"
								  "group = { published_id = 5; note = \"published_id = 6\"; };\n"
								  "/* published_id = 7; */\n"
								  "published_id\t:  ";
	const std::string kept_tail = " ; // set by the uploader\nlast = \"x\"";
	struct Case
	{
		const char *what;
		// Whole file texts. A replaced id loses its old spelling with prefix and suffix, so 0x10L
		// becomes 2000000009L. Where the last line has no end, one is added before the new id,
		// which would otherwise run into the preview setting.
		std::string before, after;
	} cases[] = {
		{"replaced", kept_head + "12" + kept_tail, kept_head + "2000000009L" + kept_tail},
		{"replaced, hexadecimal spelling", "published_id = 0x10L;preview=\"p\"",
			"published_id = 2000000009L;preview=\"p\""},
		{"added after a last line without its end", "preview = \"p\"",
			"preview = \"p\"\npublished_id = 2000000009L;\n"},
		{"added", "preview = \"p\";\n", "preview = \"p\";\npublished_id = 2000000009L;\n"},
	};
	for (const Case &c : cases) {
		ItemConfig item;
		ASSERT_TRUE(read(c.before, item)) << c.what << "\n" << _log;
		item._published_id = 2000000009;
		std::string error;
		ASSERT_TRUE(write_item_config(path(), item, error)) << c.what << ": " << error;
		EXPECT_EQ(read_text(path()), c.after) << c.what;
		ItemConfig back;
		// Reads the expected text, equal to the file by now, to show that it is still a valid
		// configuration with the new id.
		ASSERT_TRUE(read(c.after, back)) << c.what << "\n" << _log;
		EXPECT_EQ(back._published_id, 2000000009) << c.what;
	}
}

TEST_F(ItemConfigFile, rewrite_of_a_file_changed_since_reading_is_refused)
{
	ItemConfig item;
	ASSERT_TRUE(read("preview = \"p\";\n", item));
	// Plays a user who edits the file between the read and the write. The refusal must leave this
	// text alone.
	write_text(path(), "preview = \"p\";\ntitle = \"edited meanwhile\";\n");
	item._published_id = 7;
	std::string error;
	EXPECT_FALSE(write_item_config(path(), item, error));
	EXPECT_EQ(error, "the file changed since it was read");
	EXPECT_EQ(read_text(path()), "preview = \"p\";\ntitle = \"edited meanwhile\";\n");
}

// A flush of the folder that fails after the file took the new id says the file was saved.
TEST_F(ItemConfigFile, rewrite_whose_folder_flush_fails_says_the_file_was_saved)
{
	ItemConfig item;
	ASSERT_TRUE(read("preview = \"p\";\n", item)) << _log;
	item._published_id = 7;
	std::string error;
	// The table of system calls is shared with the save code, so the replacement lasts until it is
	// undone. It goes back right after the write, before any check and before other tests save
	// files.
	safe_save::calls().fsync = test_support::fail_folder_flush;
	const bool written = write_item_config(path(), item, error);
	safe_save::calls() = safe_save::system_calls();
	// False does not mean an unchanged file here: the new id is already in it, and only the error
	// text tells this from a refused write.
	EXPECT_FALSE(written);
	EXPECT_EQ(error, "the file was saved, but the flush of its folder failed: Input/output error");
	EXPECT_EQ(read_text(path()), "preview = \"p\";\npublished_id = 7L;\n");
}

TEST_F(ItemConfigFile, rewrite_through_a_link_replaces_the_linked_file)
{
	test_support::make_folder(_folder / "real");
	// The target does not exist yet: read() writes through the link and so creates the real file.
	// The relative target counts from the link's own folder.
	ASSERT_EQ(::symlink("real/item.cfg", path().c_str()), 0);
	ItemConfig item;
	ASSERT_TRUE(read("preview = \"p\";\n", item)) << _log;
	item._published_id = 7;
	std::string error;
	ASSERT_TRUE(write_item_config(path(), item, error)) << error;
	char target[256] = {};
	// readlink adds no terminator; the zeroed buffer and the byte held back supply it.
	ASSERT_GT(::readlink(path().c_str(), target, sizeof target - 1), 0);
	EXPECT_STREQ(target, "real/item.cfg");
	EXPECT_EQ(read_text(_folder / "real/item.cfg"), "preview = \"p\";\npublished_id = 7L;\n");
}

// The rewrite goes through the save library: what the file is to its user stays.
TEST_F(ItemConfigFile, rewrite_keeps_what_the_file_is)
{
	struct Case
	{
		const char *what;
		std::string name;
		// The mode before and after the rewrite, with the special bits: 04755 comes back as 0755,
		// since the set-user-ID bit is dropped. The other modes stay.
		mode_t mode, mode_after;
		bool second_link, refused;
	} cases[] = {
		{"another hard link", "item.cfg", 0640, 0640, true, false},
		{"set-user-ID bit", "item.cfg", 04755, 0755, false, false},
		{"read-only", "item.cfg", 0444, 0444, false, true},
		{"a name of 250 bytes", std::string(246, 'n') + ".cfg", 0644, 0644, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A folder for each case, so the entry count at the end sees no files of an earlier one.
		ScratchFolder folder;
		// The long name has 246 + 4 = 250 bytes. Linux file systems commonly allow 255, so a
		// temporary name made by adding more than 5 bytes to it would not fit.
		const std::string file = folder / c.name, other = folder / "other.cfg";
		write_text(file, "preview = \"p\";\n");
		ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
		if (c.second_link) {
			ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
		}
		ItemConfig item;
		::testing::internal::CaptureStdout();
		ASSERT_TRUE(read_item_config(file, item));
		::testing::internal::GetCapturedStdout();
		item._published_id = 9;
		std::string error;
		EXPECT_EQ(write_item_config(file, item, error), !c.refused) << error;
		const std::string expected =
			c.refused ? "preview = \"p\";\n" : "preview = \"p\";\npublished_id = 9L;\n";
		EXPECT_EQ(read_text(file), expected);
		struct stat info;
		ASSERT_EQ(::stat(file.c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, c.mode_after);
		if (c.second_link) {
			// Both names must show the new text and still be one file. Renaming a new file over
			// the first name would leave the old text under the second.
			EXPECT_EQ(read_text(other), expected);
			EXPECT_EQ(info.st_nlink, 2u);
		}
		EXPECT_EQ(test_support::folder_entries(folder.path()).size(), c.second_link ? 2u : 1u);
	}
}

TEST_F(ItemConfigFile, rewrite_of_a_vanished_file_fails_with_a_reason)
{
	ItemConfig item;
	item._published_id = 7;
	std::string error;
	// The item was never read from a file, and the write must fail without creating one.
	EXPECT_FALSE(write_item_config(_folder / "gone.cfg", item, error));
	EXPECT_FALSE(error.empty());
	EXPECT_FALSE(test_support::file_exists(_folder / "gone.cfg"));
}

} // namespace
} // namespace workshop_uploader
