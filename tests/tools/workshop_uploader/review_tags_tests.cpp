/*
 * Checks the tags that carry an item's review status: finding them in a comma-separated text,
 * recognising them as reserved, and adding them after the user's own tags. Comparison ignores case
 * but needs the whole tag.
 */
#include "review_tags.h"

#include <gtest/gtest.h>

namespace workshop_uploader {
namespace {

TEST(ReviewTags, status_words_are_found_as_whole_tags_in_any_case)
{
	struct Case
	{
		// Only commas separate tags: a space or a line break belongs to the tag, so "approved "
		// and "Maps\napplied" match nothing. Empty tags between commas are skipped.
		const char *tags;
		bool approved, denied, applied;
	} cases[] = {
		{"", false, false, false},
		{"approved", true, false, false},
		{"Maps,Approved", true, false, false}, // as the program itself writes it
		{"DENIED,Maps", false, true, false},
		{"Maps,applied,Fun", false, false, true},
		{"unapproved,approvedish,Maps", false, false, false},
		{"denied,applied,approved", true, true, true},
		{",,Approved,", true, false, false},
		{"approved ,Maps, denied", false, false, false}, // spaces are part of a tag
		{"Maps\napplied", false, false, false},
	};
	for (const Case &c : cases) {
		ReviewStatus status = review_status_of(c.tags);
		EXPECT_EQ(status._approved, c.approved) << c.tags;
		EXPECT_EQ(status._denied, c.denied) << c.tags;
		EXPECT_EQ(status._applied, c.applied) << c.tags;
	}
}

TEST(ReviewTags, reserved_tags_compare_without_case)
{
	for (const char *tag :
		{"Approved", "approved", "APPROVED", "aPPROVED", "Denied", "dEnIeD", "Applied", "APPLIED"})
		EXPECT_TRUE(is_reserved_tag(tag)) << tag;
	for (const char *tag : {"", "Approve", "approved ", "Maps", "deny"})
		EXPECT_FALSE(is_reserved_tag(tag)) << tag;
}

TEST(ReviewTags, status_tags_follow_the_user_tags)
{
	using Tags = std::vector<std::string>;
	struct Case
	{
		// The flags stand in the order approved, denied, applied. Applied suppresses Denied but
		// not Approved, and comes before it: {true, true, true} gives Maps, Applied, Approved.
		ReviewStatus status;
		Tags expected;
	} cases[] = {
		{{false, false, false}, {"Maps"}},
		{{true, false, false}, {"Maps", "Approved"}},
		{{false, true, false}, {"Maps", "Denied"}},
		{{false, false, true}, {"Maps", "Applied"}},
		{{false, true, true}, {"Maps", "Applied"}}, // applying again clears Denied
		{{true, true, true}, {"Maps", "Applied", "Approved"}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(compose_tags({"Maps"}, c.status), c.expected);
	// Without user tags the status tags stand alone, and without either the list is empty.
	EXPECT_TRUE(compose_tags({}, ReviewStatus{}).empty());
	EXPECT_EQ(compose_tags({}, ReviewStatus{true, false, false}), Tags{"Approved"});
}

} // namespace
} // namespace workshop_uploader
