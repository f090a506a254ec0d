/*
 * Exercises DynamicConfigValue as a tree whose nodes change kind: nil turns into an array or
 * object when indexed, scalars drop their allocator, and copies take the target's. Other tests
 * cover the rules for references into the tree, for assigning a value from inside itself, and for
 * member keys made from a pointer and a length. The fixture's _allocator must be back to zero
 * bytes after each test, so a tree that keeps a block fails its test even when its own
 * expectations hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config_fixture.h"

using gorvane::DynamicConfigValue;

namespace gorvane_test {
namespace {

// The alias gives this suite its own name while keeping the fixture's allocator and its check at
// tear-down.
typedef ConfigTest DynamicConfigValueTest;

TEST_F(DynamicConfigValueTest, NullTextIsEmptyStringAndEmptyDataHasNoBuffer)
{
	DynamicConfigValue v(_allocator);
	v.set_string(nullptr);
	ASSERT_TRUE(v.is_string());
	// The one byte counted is the terminator.
	EXPECT_EQ(v.text_record().size(), 1u);
	EXPECT_EQ(v.text_record().capacity(), 10u);
	EXPECT_STREQ(v.to_string_unsafe(), "");
	// A length of 0 wins over the non-null pointer: the value is data, yet it holds no buffer.
	v.set_data("xyz", 0);
	ASSERT_TRUE(v.is_data());
	EXPECT_EQ(v.text_record().size(), 0u);
	EXPECT_EQ(v.text_record().begin(), nullptr);
}

TEST_F(DynamicConfigValueTest, IndexPastEndGrowsWithNilElements)
{
	DynamicConfigValue v(_allocator);
	// Indexing a nil value makes it an array, and index 5 makes it six elements long.
	v[5] = int32_t(1);
	ASSERT_TRUE(v.is_array());
	ASSERT_EQ(v.size(), 6u);
	for (uint32_t i = 0; i < 5; ++i) {
		EXPECT_TRUE(v[i].is_nil());
		// The filler elements carry the parent's allocator, without which they could not later
		// become texts or containers.
		EXPECT_EQ(v[i].allocator(), &_allocator);
	}
	EXPECT_EQ(v[5].to_integer(), 1);
}

TEST_F(DynamicConfigValueTest, MembersIterateInKeyOrder)
{
	DynamicConfigValue v(_allocator);
	// Naming a member is enough to insert it as nil. The keys go in as b, a so that insertion
	// order would give "ba".
	v["b"];
	v["a"];
	ASSERT_TRUE(v.is_object());
	std::string keys;
	for (auto i = v.object().begin(); i != v.object().end(); ++i) {
		keys += i->key.c_str();
		EXPECT_TRUE(i->value.is_nil());
	}
	EXPECT_EQ(keys, "ab");
}

TEST_F(DynamicConfigValueTest, ScalarLosesItsAllocator)
{
	DynamicConfigValue v(_allocator);
	v = 2.5f;
	EXPECT_EQ(v.allocator(), nullptr);
	// Going back to nil does not bring the allocator back, so the set_string below has nothing to
	// allocate from and asserts.
	v.set_nil();
	EXPECT_TRUE(v.is_nil());
	EXPECT_EQ(v.allocator(), nullptr);
	EXPECT_NE(
		report_text([&] { v.set_string("x"); }).find("Assertion failed `_allocator`"), std::string::npos);
}

TEST_F(DynamicConfigValueTest, PreconditionTexts)
{
	DynamicConfigValue v(_allocator);
	// An integer can be neither pushed to nor indexed by key. These calls turn only a nil value
	// into a container and assert on another kind.
	v = int32_t(3);
	EXPECT_NE(report_text([&] { v.push(); }).find("`is_nil()`"), std::string::npos);
	EXPECT_NE(report_text([&] { v["k"]; }).find("`is_nil()`"), std::string::npos);
	EXPECT_NE(report_text([&] { v.to_string_unsafe(); }).find("`is_string()`"), std::string::npos);
	DynamicConfigValue source(_allocator);
	source.set_string("t");
	// The integer assigned above cost v its allocator, and copying a text needs one.
	EXPECT_NE(report_text([&] { v = source; }).find("Assertion failed `a`"), std::string::npos);
}

TEST_F(DynamicConfigValueTest, AssignedObjectIsIndependentCopyInTargetAllocator)
{
	gorvane::SystemAllocator other("other");
	{
		DynamicConfigValue source(_allocator);
		source["x"] = int32_t(1);
		source["list"].push().set_string("t");
		DynamicConfigValue copy(other);
		copy = source;
		EXPECT_EQ(copy.allocator(), &other);
		// The target's allocator must reach nested elements too, not just the top of the copy.
		EXPECT_EQ(copy["list"][0u].allocator(), &other);
		copy["x"] = int32_t(2);
		copy["list"][0u].set_string("changed");
		EXPECT_EQ(source["x"].to_integer(), 1);
		EXPECT_STREQ(source["list"][0u].to_string_unsafe(), "t");
		EXPECT_GT(other.total_allocated(), 0u);

		// A copy made by the constructor has no target to take an allocator from, so it uses the
		// source's.
		const DynamicConfigValue constructed(source);
		EXPECT_EQ(constructed.allocator(), &_allocator);
		EXPECT_EQ(constructed.object().size(), 2u);
	}
	EXPECT_EQ(other.total_allocated(), 0u);
}

TEST_F(DynamicConfigValueTest, ReadOnlyAccessOutsideGivesSharedNil)
{
	DynamicConfigValue v(_allocator);
	v.push() = int32_t(1);
	v.push() = int32_t(2);
	const DynamicConfigValue &c = v;
	// The const operator[] cannot grow the array. It returns a reference to one shared nil value,
	// which is why the addresses are compared.
	EXPECT_EQ(&c[3u], &gorvane::shared_nil_value());
	EXPECT_EQ(v.size(), 2u);
	DynamicConfigValue s(_allocator);
	s.set_string("abc");
	const DynamicConfigValue &cs = s;
	// Indexing a text this way also yields the shared nil and leaves the text as it is.
	EXPECT_EQ(&cs[0u], &gorvane::shared_nil_value());
	EXPECT_TRUE(s.is_string());
}

TEST_F(DynamicConfigValueTest, ReservedHeaderBitsSurviveKindChangesAndCopy)
{
	DynamicConfigValue v(_allocator);
	// The header holds the kind and other bits side by side, so a change of kind must replace the
	// kind alone. Assignment carries the extra bit into w as well.
	v._header |= 0x80;
	v.set_string("a");
	v = int32_t(4);
	EXPECT_EQ(v._header, 0x80u | DynamicConfigValue::INTEGER);
	DynamicConfigValue w(_allocator);
	w = v;
	EXPECT_EQ(w._header, v._header);
}

// Assigning a value to itself or to a value inside its own tree reads the source before the old
// content is freed.
TEST_F(DynamicConfigValueTest, SelfAndDescendantAssignment)
{
	DynamicConfigValue v(_allocator);
	v["a"]["b"].set_string("deep");
	v["c"] = int32_t(7);
	// Through a reference: compilers warn about a plain `v = v`.
	const DynamicConfigValue &itself = v;
	v = itself;
	EXPECT_STREQ(v["a"]["b"].to_string_unsafe(), "deep");

	// The source is a member of the object being replaced. Afterwards v is what "a" held, with the
	// single member "b", and "c" is gone.
	v = v["a"];
	ASSERT_TRUE(v.is_object());
	EXPECT_STREQ(v["b"].to_string_unsafe(), "deep");
	EXPECT_EQ(v.object().size(), 1u);

	DynamicConfigValue list(_allocator);
	list[2].set_string("last");
	list = list[2];
	EXPECT_STREQ(list.to_string_unsafe(), "last");
}

// operator[] references die at the next insertion: assign through a copy.
TEST_F(DynamicConfigValueTest, MemberToMemberThroughCopy)
{
	DynamicConfigValue v(_allocator);
	v["b"].set_string("value");
	// The copy has storage of its own, so it outlives the 40 insertions that may move the items of
	// v.
	const DynamicConfigValue copy(v["b"]);
	for (int i = 0; i < 40; ++i)
		v[std::to_string(i).c_str()] = int32_t(i);
	v["a"] = copy;
	EXPECT_STREQ(v["a"].to_string_unsafe(), "value");
}

TEST_F(DynamicConfigValueTest, MemberKeysAreMadeOnceAtTheirLength)
{
	DynamicConfigValue v(_allocator);
	struct Case
	{
		const char *key;
		// 0 selects operator[], which takes the whole key. Any other length goes to
		// find_or_insert, so "keyword" with 3 makes the member "key".
		uint32_t length;
		const char *made;
	};
	// Through operator[] and through the length call (which reads no further than the length).
	for (const Case &c : {Case{"abc", 0, "abc"}, Case{"fifteen bytes..", 0, "fifteen bytes.."},
			 Case{"a key of twenty-two b.", 0, "a key of twenty-two b."}, Case{"keyword", 3, "key"},
			 Case{"sixteen bytes...", 16, "sixteen bytes..."}}) {
		SCOPED_TRACE(c.made);
		const uint32_t n = uint32_t(std::strlen(c.made));
		DynamicConfigValue *made = nullptr;
		if (c.length) {
			const DynamicConfigValue::Member m = v.find_or_insert(c.key, c.length);
			EXPECT_TRUE(m.inserted);
			made = m.value;
		} else {
			made = &v[c.key];
		}
		// Looking the key up again must give the same address. The pointer is still good because
		// nothing has been inserted since.
		const DynamicConfigValue::Member again = v.find_or_insert(c.made, n);
		EXPECT_FALSE(again.inserted);
		EXPECT_EQ(again.value, made);
		EXPECT_EQ(&v[c.made], made);
		bool seen = false;
		for (const auto &member : v.object()) {
			if (std::strcmp(member.key.c_str(), c.made) == 0) {
				seen = true;
				// A capacity of length + 1, at least 10, shows that the key was allocated at its
				// final size: 22 characters give 23, where growing from 10 would have given 30.
				EXPECT_EQ(member.key.capacity(), n + 1 > 10 ? n + 1 : 10);
			}
		}
		EXPECT_TRUE(seen);
	}
	EXPECT_EQ(v.object().size(), 5u);
}

TEST_F(DynamicConfigValueTest, MembersByLengthKeepKeyOrderThroughNodeSplits)
{
	DynamicConfigValue v(_allocator);
	std::vector<std::string> expected;
	for (int i = 0; i < 500; ++i) {
		// 7919 shares no factor with 1000, so the 500 keys are distinct and arrive in scattered
		// order: 0, 919, 838 and so on.
		const std::string k = std::to_string((i * 7919) % 1000) + "x";
		// The trailing x is left out: the length call takes only the digits.
		*v.find_or_insert(k.c_str(), uint32_t(k.size() - 1)).value = int32_t(i);
		expected.push_back(k.substr(0, k.size() - 1));
	}
	std::vector<std::string> seen;
	for (const auto &member : v.object())
		seen.push_back(member.key.c_str());
	// The order of insertion is kept because a key's position in it is the value stored under that
	// key. The other list is sorted as text, which puts "10" before "9".
	const std::vector<std::string> inserted = expected;
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(seen, expected);
	EXPECT_EQ(v.object().check(), nullptr);
	for (uint32_t i = 0; i < inserted.size(); ++i)
		EXPECT_EQ(v[inserted[i].c_str()].to_integer(), int32_t(i));
}

TEST_F(DynamicConfigValueTest, SetStringWithALengthTakesThatManyBytes)
{
	DynamicConfigValue v(_allocator);
	const std::string text(40, 'q');
	// One value is reused for growing lengths on both sides of the ten-byte minimum. The source
	// has 40 characters, so reading on to its terminator would show in the size.
	for (uint32_t length : {0u, 3u, 9u, 10u, 30u}) {
		v.set_string(text.c_str(), length);
		ASSERT_TRUE(v.is_string());
		EXPECT_EQ(std::string(v.to_string_unsafe()), text.substr(0, length));
		EXPECT_EQ(v.text_record().size(), length + 1);
	}
}

} // namespace
} // namespace gorvane_test
