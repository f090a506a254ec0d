/*
 * Checks the text format of workshop items and the folder that keeps one file per item.
 * format_item and parse_item are tested as a pair, then create_item, save_item and load_item
 * against a scratch folder, and last the choice of the state folder from environment variables.
 */
#include "steamworks/workshop_store.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

namespace steam_standin {
namespace {

using test_support::ScratchFolder;

// Holds a backslash, line breaks and lists with two entries, the values a line-based format could
// most easily damage.
WorkshopItem sample_item()
{
	WorkshopItem item;
	item._id = 2000000007;
	item._app_id = 4007;
	item._title = "Title with \\ backslash";
	item._description = "two\nlines";
	item._language = "english";
	item._visibility = "friends";
	item._tags = {"Maps", "Fun"};
	item._content = "/mods/content";
	item._preview = "/mods/preview.png";
	item._change_notes = {"first", "second\nline"};
	return item;
}

TEST(WorkshopStore, item_text_reads_back_whole_with_escapes)
{
	WorkshopItem item = sample_item();
	std::string text = format_item(item);
	// The line break is stored as a backslash and an n, so that a field stays on one line.
	EXPECT_NE(text.find("description: two\\nlines\n"), std::string::npos);
	EXPECT_NE(text.find("tags: Maps,Fun\n"), std::string::npos);
	auto back = parse_item(text);
	ASSERT_TRUE(back);
	EXPECT_EQ(back->_title, item._title);
	EXPECT_EQ(back->_description, item._description);
	EXPECT_EQ(back->_visibility, item._visibility);
	EXPECT_EQ(back->_tags, item._tags);
	EXPECT_EQ(back->_change_notes, item._change_notes);
	EXPECT_EQ(back->_id, item._id);
}

TEST(WorkshopStore, text_without_id_or_with_bad_id_is_no_item)
{
	// A missing, non-numeric or negative id gives no item, while comment lines are skipped and
	// empty tags mean no tags rather than one empty tag.
	EXPECT_FALSE(parse_item("title: x\n"));
	EXPECT_FALSE(parse_item("id: twelve\n"));
	EXPECT_FALSE(parse_item("id: -3\n"));
	EXPECT_TRUE(parse_item("# comment\nid: 5\ntags: \n"));
	EXPECT_TRUE(parse_item("id: 5\ntags: \n")->_tags.empty());
}

TEST(WorkshopStore, ids_grow_from_the_first_id_and_survive_between_runs)
{
	ScratchFolder folder;
	EXPECT_EQ(create_item(folder.path(), 4007), kFirstItemId);
	EXPECT_EQ(create_item(folder.path(), 4007), kFirstItemId + 1);
	// New ids follow the highest one on disk and leave gaps unfilled: with an item at first + 40,
	// the next is first + 41.
	WorkshopItem far;
	far._id = kFirstItemId + 40;
	ASSERT_TRUE(save_item(folder.path(), far));
	EXPECT_EQ(create_item(folder.path(), 4007), kFirstItemId + 41);
	auto loaded = load_item(folder.path(), kFirstItemId + 1);
	ASSERT_TRUE(loaded);
	EXPECT_EQ(loaded->_app_id, 4007u);
}

TEST(WorkshopStore, saving_replaces_the_file_and_leaves_no_temporary)
{
	ScratchFolder folder;
	WorkshopItem item = sample_item();
	ASSERT_TRUE(save_item(folder.path(), item));
	item._title = "new";
	ASSERT_TRUE(save_item(folder.path(), item));
	EXPECT_EQ(test_support::folder_entries(folder.path()), std::vector<std::string>{"item_2000000007.txt"});
	EXPECT_EQ(load_item(folder.path(), item._id)->_title, "new");
}

TEST(WorkshopStore, an_item_file_under_another_id_is_not_that_item)
{
	ScratchFolder folder;
	// The file name says 9 but the text says 10, so loading 9 must fail.
	test_support::write_text(item_path(folder.path(), 9), "id: 10\n");
	EXPECT_FALSE(load_item(folder.path(), 9));
	EXPECT_FALSE(load_item(folder.path(), 11));
}

TEST(WorkshopStore, state_folder_follows_the_environment)
{
	::setenv("STEAM_STANDIN_DIR", "/x/state", 1);
	EXPECT_EQ(state_folder_from_environment(), "/x/state");
	::unsetenv("STEAM_STANDIN_DIR");
	::setenv("XDG_DATA_HOME", "/x/data", 1);
	EXPECT_EQ(state_folder_from_environment(), "/x/data/steam_standin");
	::setenv("XDG_DATA_HOME", "relative", 1); // XDG: a relative value is ignored
	::setenv("HOME", "/x/home", 1);
	EXPECT_EQ(state_folder_from_environment(), "/x/home/.local/share/steam_standin");
	::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace steam_standin
