/*
 * Checks which lock in_use() returns by comparing addresses: the section's own at first, an
 * owner's after share(), its own again once that owner is unshared.
 */
#include "section_lock/section_lock.h"

#include <gtest/gtest.h>

namespace {

// Any lock type serves: only its address is used.
struct Lock
{
	int unused = 0;
};

typedef section_lock::SectionLock<Lock> SectionLock;

} // namespace

TEST(SectionLock, takes_its_own_lock_until_it_is_a_part)
{
	SectionLock part;
	Lock *own = &part.in_use();
	EXPECT_FALSE(part.is_part());

	Lock owner;
	EXPECT_TRUE(part.share(owner));
	EXPECT_TRUE(part.is_part());
	EXPECT_EQ(&part.in_use(), &owner);
	EXPECT_TRUE(part.share(owner));

	// share() succeeded twice for this owner, yet one unshare() must end it: repeated shares are
	// not counted.
	part.unshare(owner);
	EXPECT_FALSE(part.is_part());
	EXPECT_EQ(&part.in_use(), own);
}

TEST(SectionLock, is_a_part_of_one_owner_at_a_time)
{
	SectionLock part;
	Lock first, second;
	ASSERT_TRUE(part.share(first));
	EXPECT_FALSE(part.share(second));
	EXPECT_EQ(&part.in_use(), &first);
	// The refused owner leaving takes nothing from the first.
	part.unshare(second);
	EXPECT_EQ(&part.in_use(), &first);
	// Only the current owner's unshare() frees the place, so second is accepted now.
	part.unshare(first);
	EXPECT_TRUE(part.share(second));
	EXPECT_EQ(&part.in_use(), &second);
}

TEST(SectionLock, made_for_an_owner_is_a_part_from_the_start)
{
	Lock owner;
	SectionLock part(owner);
	EXPECT_TRUE(part.is_part());
	EXPECT_EQ(&part.in_use(), &owner);
	part.unshare(owner);
	EXPECT_FALSE(part.is_part());
	// There is no earlier address to compare with here, so just differing from the owner's is
	// checked.
	EXPECT_NE(&part.in_use(), &owner);
}
