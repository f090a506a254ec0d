#include "foundation/config/dynamic_config_value.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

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
	EXPECT_TRUE(failed_with(assertion_text([&] { v.set_string("x"); }), "_allocator"));
	EXPECT_EQ(assertion_text([&] { v.set_float(2.0f); }), "");
	EXPECT_EQ(v.to_float(), 2.0f);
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
	EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b", "x"}));
	EXPECT_TRUE(v.has("a"));
	EXPECT_FALSE(v.has("c"));
	const DynamicConfigValue &read_only = v;
	EXPECT_EQ(&read_only["c"], &DynamicConfigValue::shared_nil());
	EXPECT_FALSE(v.has("c"));
}

TEST_F(DynamicConfigValue2013, many_members_split_the_map_and_stay_found)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	for (int i = 0; i < 500; ++i)
		v[std::to_string(i * 7919 % 500).c_str()].set_integer(i * 7919 % 500);
	for (int i = 0; i < 500; ++i)
		EXPECT_EQ(v[std::to_string(i).c_str()].to_integer(), i);
	std::string previous;
	int count = 0;
	for (const auto &member : v) {
		EXPECT_LT(previous, member.first.c_str());
		previous = member.first.c_str();
		++count;
	}
	EXPECT_EQ(count, 500);
}

TEST_F(DynamicConfigValue2013, index_lookups_grow_or_answer_the_shared_nil)
{
	CountingAllocator a;
	DynamicConfigValue v(a);
	v.set_empty_array();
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
