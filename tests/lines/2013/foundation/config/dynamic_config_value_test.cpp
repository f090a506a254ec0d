/*
 * Checks how a config value changes kind, keeps or loses its allocator, finds or makes members and
 * elements, and copies. Values are built on a CountingAllocator, so a test can count blocks and
 * tell which allocator a value draws on. Expected assertions are caught as text by assertion_text
 * and matched by failed_with. A lookup on a mutable value makes what is absent, while the same
 * lookup through a const reference answers the shared nil, so the tests choose between the two on
 * purpose.
 */
#include "foundation/config/dynamic_config_value.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

class DynamicConfigValue2013 : public foundation_2013_test::ThrowingAssertions
{};

bool failed_with(const std::string &report, const char *condition)
{
	// The newline closes the condition, so a search for "a" does not accept a report that names a
	// longer condition beginning with a.
	return report.find(std::string("Assertion failed: ") + condition + "\n") != std::string::npos;
}

} // namespace

TEST_F(DynamicConfigValue2013, a_scalar_forgets_its_allocator)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	EXPECT_EQ(v.allocator(), &a);
	v.set_integer(5);
	EXPECT_EQ(v.allocator(), nullptr);
	// Text needs memory, and the integer left the value without an allocator. The float on the
	// next line needs none and is accepted.
	EXPECT_TRUE(failed_with(assertion_text([&] { v.set_string("x"); }), "_allocator"));
	EXPECT_EQ(assertion_text([&] { v.set_float(2.0f); }), "");
	EXPECT_EQ(v.to_float(), 2.0f);
	// Passing an allocator to set_nil is what lets the former scalar hold text again.
	v.set_nil(a);
	v.set_string("back");
	EXPECT_STREQ(v.to_string(), "back");
	EXPECT_EQ(v.allocator(), &a);
}

TEST_F(DynamicConfigValue2013, member_lookup_finds_or_makes_and_iterates_by_key_bytes)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	DynamicConfigValue &x = v["x"];
	EXPECT_TRUE(v.is_object());
	EXPECT_TRUE(x.is_nil());
	EXPECT_EQ(x.allocator(), &a);
	EXPECT_EQ(&v["x"], &x);
	for (const char *key : {"b", "a", "B", "_"})
		v[key].set_integer(1);
	std::vector<std::string> keys;
	for (const auto &member : v)
		keys.push_back(member.first.c_str());
	// The order is by byte value, not by alphabet: B is 0x42, _ is 0x5F and a is 0x61.
	EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b", "x"}));
	EXPECT_TRUE(v.has("a"));
	EXPECT_FALSE(v.has("c"));
	const DynamicConfigValue &read_only = v;
	EXPECT_EQ(&read_only["c"], &DynamicConfigValue::shared_nil());
	// The const lookup above must not have made the member it missed.
	EXPECT_FALSE(v.has("c"));
}

TEST_F(DynamicConfigValue2013, many_members_split_the_map_and_stay_found)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	// 7919 shares no factor with 500, so the product modulo 500 meets each number from 0 to 499
	// once, in scattered order: 0, 419, 338 and so on.
	for (int i = 0; i < 500; ++i)
		v[std::to_string(i * 7919 % 500).c_str()].set_integer(i * 7919 % 500);
	for (int i = 0; i < 500; ++i)
		EXPECT_EQ(v[std::to_string(i).c_str()].to_integer(), i);
	std::string previous;
	int count = 0;
	for (const auto &member : v) {
		// Keys compare as text, so "10" comes before "2". The empty start value is less than the
		// first key.
		EXPECT_LT(previous, member.first.c_str());
		previous = member.first.c_str();
		++count;
	}
	// The lookups above would make a member they could not find, so the count also shows that they
	// made none.
	EXPECT_EQ(count, 500);
}

TEST_F(DynamicConfigValue2013, index_lookups_grow_or_answer_the_shared_nil)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	v.set_empty_array();
	// Index 3 in an empty array grows it to four elements; index 4 through the const reference
	// below is one past the end and grows nothing.
	DynamicConfigValue &last = v[3u];
	EXPECT_EQ(v.size(), 4u);
	EXPECT_EQ(&last, &v[3u]);
	const DynamicConfigValue &read_only = v;
	EXPECT_EQ(&read_only[4u], &DynamicConfigValue::shared_nil());
	DynamicConfigValue nil(a);
	const DynamicConfigValue &read_only_nil = nil;
	EXPECT_EQ(&read_only_nil[0u], &DynamicConfigValue::shared_nil());
	EXPECT_EQ(nil.size(), 0u);
	v.push().set_bool(true);
	EXPECT_EQ(v.size(), 5u);
	EXPECT_TRUE(v[4u].to_bool());
}

TEST_F(DynamicConfigValue2013, wrong_kinds_fire_their_assertions)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	v.set_string("s");
	const DynamicConfigValue &c = v;
	// Each call asks a string for another kind. The condition for to_float is is_integer() because
	// it accepts integers as well, as the last lines of this test show.
	const struct
	{
		std::string report;
		const char *condition;
	} cases[] = {
		{assertion_text([&] { (void)c.to_float(); }), "is_integer()"},
		{assertion_text([&] { (void)c.to_bool(); }), "is_bool()"},
		{assertion_text([&] { (void)c.data(); }), "is_data()"},
		{assertion_text([&] { (void)c.size(); }), "is_nil()"},
		{assertion_text([&] { (void)c[0u]; }), "is_array() || is_nil()"},
		{assertion_text([&] { (void)c["k"]; }), "is_object() || is_nil()"},
		{assertion_text([&] { v.push(); }), "is_nil()"},
	};
	for (const auto &k : cases)
		EXPECT_TRUE(failed_with(k.report, k.condition)) << k.condition << ": " << k.report;
	DynamicConfigValue scalar(a);
	scalar.set_integer(1);
	DynamicConfigValue object(a);
	object["k"].set_integer(1);
	// Setting the integer took the allocator of scalar, so there is nothing to copy the object's
	// member into.
	EXPECT_TRUE(failed_with(assertion_text([&] { scalar = object; }), "a"));
	DynamicConfigValue i(a);
	i.set_integer(7);
	EXPECT_EQ(i.to_float(), 7.0f);
}

TEST_F(DynamicConfigValue2013, assignment_copies_into_the_target_allocator_the_copy_into_the_source)
{
	CountingAllocator source_allocator, target_allocator;
	DynamicConfigValue source(source_allocator);
	source["list"].push().set_string("text");
	// The zero inside the three bytes shows, through the size checked after the copy, that data is
	// copied by length and not as text.
	source["list"].push().set_data("a\0b", 3);
	source["n"].set_float(1.5f);
	DynamicConfigValue target(target_allocator);
	const uint32_t before = source_allocator.allocations;
	target = source;
	EXPECT_EQ(source_allocator.allocations, before);
	EXPECT_GT(target_allocator.allocations, 0u);
	EXPECT_EQ(target.allocator(), &target_allocator);
	EXPECT_EQ(target["list"][1u].data().size(), 3u);
	EXPECT_STREQ(target["list"][0u].to_string(), "text");
	EXPECT_EQ(target["n"].to_float(), 1.5f);
	const DynamicConfigValue copy(source);
	// Assignment keeps the allocator of the target, but a copy has none of its own yet and takes
	// the one of its source.
	EXPECT_EQ(copy.allocator(), &source_allocator);
	EXPECT_STREQ(copy["list"][0u].to_string(), "text");
}

TEST_F(DynamicConfigValue2013, the_source_handle_stays_through_changes_of_kind)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	v.set_source_handle(1234);
	v.set_integer(3);
	EXPECT_EQ(v.source_handle(), 1234u);
	EXPECT_TRUE(v.is_integer());
	DynamicConfigValue w(a);
	w = v;
	EXPECT_EQ(w.source_handle(), 1234u);
}

TEST_F(DynamicConfigValue2013, a_new_member_costs_one_block_and_a_present_one_none)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	// Made before any counting, so that turning the nil value into an object is not charged to the
	// first case.
	v["first"].set_integer(1);
	struct Case
	{
		const char *key;
		uint32_t length;
		const char *made;
	};
	// Short and long keys, through the text call and the length call (which reads no further).
	for (const Case &c :
		{Case{"b", 0, "b"}, Case{"a key longer than ten bytes", 0, "a key longer than ten bytes"},
			Case{"keyword", 3, "key"}, Case{"", 0, ""}}) {
		SCOPED_TRACE(c.made);
		const int allocations = a.allocations;
		// Length 0 selects the text call. With "keyword" and 3, the length call must make "key".
		DynamicConfigValue &made = c.length ? v.find_or_make(c.key, c.length) : v[c.key];
		EXPECT_EQ(a.allocations - allocations, 1);
		EXPECT_TRUE(v.has(c.made));
		EXPECT_EQ(&v[c.made], &made);
		EXPECT_EQ(&v.find_or_make(c.made, uint32_t(std::strlen(c.made))), &made);
		// Still one block: finding the member again by either call allocated nothing.
		EXPECT_EQ(a.allocations - allocations, 1);
	}
	EXPECT_FALSE(v.has("keyword"));
}

TEST_F(DynamicConfigValue2013, members_made_by_length_keep_key_order_through_node_splits)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	std::vector<std::string> keys;
	// The numbers are distinct, as 7919 shares no factor with 1000: "0x", "919x", "838x" and so
	// on. A length call that read too far would put the x into the key.
	for (int i = 0; i < 500; ++i)
		keys.push_back(std::to_string((i * 7919) % 1000) + "x");
	for (uint32_t i = 0; i < keys.size(); ++i) {
		// The trailing x is left out: the length call takes only the digits.
		const std::string &k = keys[i];
		v.find_or_make(k.c_str(), uint32_t(k.size() - 1)).set_integer(int32_t(i));
	}
	std::vector<std::string> expected;
	for (std::string &k : keys)
		expected.push_back(k.substr(0, k.size() - 1));
	// std::string sorts by bytes, which is the order the members must iterate in.
	std::sort(expected.begin(), expected.end());
	std::vector<std::string> seen;
	for (const auto &member : v)
		seen.push_back(member.first.c_str());
	EXPECT_EQ(seen, expected);
	for (uint32_t i = 0; i < keys.size(); ++i)
		EXPECT_EQ(v[keys[i].substr(0, keys[i].size() - 1).c_str()].to_integer(), int32_t(i));
}

TEST_F(DynamicConfigValue2013, set_string_with_a_length_takes_that_many_bytes)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	for (uint32_t length : {0u, 3u, 9u, 10u, 30u}) {
		const std::string text(40, 'q');
		// The source has forty characters and no zero at the cut, so the value must end its own
		// text, also for length 0.
		v.set_string(text.c_str(), length);
		EXPECT_EQ(std::string(v.to_string()), text.substr(0, length));
	}
}
