/*
 * Tests DynamicConfigValue, a tree node that is nil, a boolean, a number, a string, an array or an
 * object. Indexing by key or pushing turns a nil into a container, which needs an allocator.
 * Assignment copies the whole tree into the target's allocator, or takes the source's when the
 * target has none. Many tests end by asking the allocators for their total, so a block that a
 * reset or destructor missed would show as more than 0. Wrong use ends in assertions, which
 * EXPECT_EXIT catches in a child process.
 */
#include "foundation/config/dynamic_config_value.h"

#include "foundation/memory/system_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gorvane {
namespace {

// A non-constant index: a literal 0 would also convert to a key pointer.
unsigned index_of(unsigned i) { return i; }

// Keys come in iteration order and are not sorted here, so comparing two results compares the
// order of the members too.
std::vector<std::string> member_keys(const DynamicConfigValue &v)
{
	std::vector<std::string> keys;
	for (DynamicConfigValue::Iterator it = v.begin(); it != v.end(); ++it)
		keys.push_back(it.key());
	return keys;
}

// Makes a tree with nested objects, arrays and strings, so a copy has memory to take at several
// levels. The reference to the list is held only while nothing is added to v itself.
void fill_deep(DynamicConfigValue &v)
{
	v["name"] = "root";
	v["n"] = 3;
	DynamicConfigValue &list = v["list"];
	for (int i = 0; i < 25; ++i) {
		DynamicConfigValue &e = list.push();
		e["index"] = i;
		e["label"] = "element";
		e["inner"].push() = "x";
	}
	// Each index turns the nil made by the one before it into an object.
	v["child"]["grandchild"]["leaf"].set_true();
}

TEST(DynamicConfigValue, starts_nil_with_its_allocator)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	EXPECT_TRUE(v.is_nil());
	EXPECT_EQ(&a, v.allocator());
	EXPECT_EQ(0u, v.source_info());
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(DynamicConfigValue, kind_tests_are_exclusive)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	v.set_true();
	EXPECT_TRUE(v.is_true());
	EXPECT_FALSE(v.is_false());
	v.set_false();
	EXPECT_TRUE(v.is_false());
	EXPECT_FALSE(v.is_true());
	v = 2;
	EXPECT_TRUE(v.is_number());
	EXPECT_EQ(2.0, v.to_number_unsafe());
	v = "text";
	EXPECT_TRUE(v.is_string());
	EXPECT_STREQ("text", v.to_string_unsafe());
	v.set_empty_array(0);
	EXPECT_TRUE(v.is_array());
	v.set_empty_object(0);
	EXPECT_TRUE(v.is_object());
	v.set_nil();
	EXPECT_TRUE(v.is_nil());
	EXPECT_EQ(&a, v.allocator());
	// The string and both containers were replaced in turn, so each change of kind had to free
	// what the last one held.
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(DynamicConfigValue, assignment_rehomes_a_deep_tree_in_the_target_allocator)
{
	SystemAllocator x, y;
	{
		DynamicConfigValue a(x);
		{
			DynamicConfigValue b(y);
			fill_deep(b);
			b.set_source_info(1234);
			a = b;
			EXPECT_EQ(member_keys(b), member_keys(a));
		}
		// b is gone and its allocator holds nothing, yet a is read in full below, so no part of a
		// can still point into b's memory.
		EXPECT_EQ(0u, y.total_allocated());
		EXPECT_GT(x.total_allocated(), 0u);
		EXPECT_EQ(1234u, a.source_info());
		EXPECT_EQ(&x, a.allocator());
		EXPECT_STREQ("root", a["name"].to_string_unsafe());
		EXPECT_EQ(25u, a["list"].size());
		EXPECT_EQ(24.0, a["list"][24u].find("index")->to_number_unsafe());
		EXPECT_EQ(&x, a["list"].allocator());
		EXPECT_TRUE(a["child"]["grandchild"]["leaf"].is_true());
	}
	EXPECT_EQ(0u, x.total_allocated());
}

TEST(DynamicConfigValue, assignment_to_a_nil_without_allocator_takes_the_source_allocator)
{
	SystemAllocator y;
	DynamicConfigValue b(y);
	b["k"] = 1;
	DynamicConfigValue a;
	a = b;
	EXPECT_EQ(&y, a.allocator());
	EXPECT_EQ(1.0, a["k"].to_number_unsafe());
}

TEST(DynamicConfigValue, copy_construction_takes_the_source_allocator)
{
	SystemAllocator y;
	DynamicConfigValue b(y);
	fill_deep(b);
	DynamicConfigValue c(b);
	EXPECT_EQ(&y, c.allocator());
	EXPECT_EQ(member_keys(b), member_keys(c));
	EXPECT_STREQ("root", c["name"].to_string_unsafe());
}

// Assigning from inside the target's own tree reads the source before the target is reset.
TEST(DynamicConfigValue, assignment_from_its_own_tree_is_safe)
{
	SystemAllocator a;
	{
		DynamicConfigValue v(a);
		fill_deep(v);
		// Through a reference: compilers warn about a plain `v = v`.
		const DynamicConfigValue &itself = v;
		v = itself;
		EXPECT_STREQ("root", v["name"].to_string_unsafe());

		v = v["child"];
		EXPECT_EQ(std::vector<std::string>{"grandchild"}, member_keys(v));
		EXPECT_TRUE(v["grandchild"]["leaf"].is_true());

		DynamicConfigValue w(a);
		w.push() = "first";
		w.push() = "second";
		w = w[1u];
		EXPECT_STREQ("second", w.to_string_unsafe());
	}
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(DynamicConfigValue, index_on_nil_makes_an_object_with_a_nil_member)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	EXPECT_TRUE(v["k"].is_nil());
	EXPECT_TRUE(v.is_object());
	EXPECT_TRUE(v.has("k"));
	EXPECT_FALSE(v.has("other"));
	// size is 0 although the object has a member, so it cannot be used to tell whether an object
	// is empty.
	EXPECT_EQ(0u, v.size());
}

TEST(DynamicConfigValue, index_on_a_number_is_an_assertion)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	v = 1;
	EXPECT_EXIT(v["k"], testing::ExitedWithCode(1), "is_nil\\(\\)");
	EXPECT_EXIT(v.push(), testing::ExitedWithCode(1), "is_nil\\(\\)");
}

TEST(DynamicConfigValue, allocator_is_required_for_containers)
{
	// Strings, arrays and objects need memory. A number does not, and the next test sets one
	// without an allocator.
	DynamicConfigValue v;
	EXPECT_EXIT(v.set_string("x"), testing::ExitedWithCode(1), "_allocator");
	EXPECT_EXIT(v.set_empty_array(0), testing::ExitedWithCode(1), "_allocator");
	EXPECT_EXIT(v["k"], testing::ExitedWithCode(1), "_allocator");
}

TEST(DynamicConfigValue, assigning_a_value_without_any_allocator_is_an_assertion)
{
	EXPECT_EXIT(
		{
			DynamicConfigValue number;
			number = 1.0;
			DynamicConfigValue target;
			target = number;
		},
		testing::ExitedWithCode(1),
		"Allocator can not be null\n\nAssertion failed `\\(a != nullptr\\) \\|\\| \\(_type == NIL\\)`");
	// With no allocator on either side, a nil may still be assigned, which is the second half of
	// the asserted condition.
	DynamicConfigValue nil, target;
	target = nil;
	EXPECT_TRUE(target.is_nil());
}

TEST(DynamicConfigValue, unchecked_readers_assert_their_kind)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	EXPECT_EXIT(v.to_number_unsafe(), testing::ExitedWithCode(1), "is_number\\(\\)");
	EXPECT_EXIT(v.to_string_unsafe(), testing::ExitedWithCode(1), "is_string\\(\\)");
	EXPECT_EXIT(v.to_data_unsafe(), testing::ExitedWithCode(1), "is_data\\(\\)");
}

TEST(DynamicConfigValue, empty_object_sizes_buckets_and_spill)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	// The slots count buckets and spill together, so there are more than the members expected: 14
	// for 10 and 138 for 100. Expecting none gives no slots.
	const struct
	{
		unsigned expected;
		unsigned slots;
	} cases[] = {{10, 14}, {0, 0}, {1, 2}, {19, 27}, {100, 138}};
	for (const auto &c : cases) {
		v.set_empty_object(c.expected);
		EXPECT_EQ(c.slots, v.object_unsafe().num_buckets()) << c.expected;
	}
}

TEST(DynamicConfigValue, out_of_range_element_is_the_shared_nil)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	v.push() = 1;
	// The addresses are compared because a fresh nil would look the same. Reading past the end
	// adds no element, and indexing a number gives the same shared nil.
	EXPECT_EQ(&DynamicConfigValue::nil(), &v[1u]);
	DynamicConfigValue n(a);
	n = 5;
	EXPECT_EQ(&DynamicConfigValue::nil(), &n[index_of(0)]);
	// Without an allocator, the shared nil cannot be turned into a string or container by mistake;
	// that would assert.
	EXPECT_EQ(nullptr, DynamicConfigValue::nil().allocator());
}

TEST(DynamicConfigValue, source_info_keeps_29_bits_and_survives_reset)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	v = "x";
	v.set_source_info(0xFFFFFFFFu);
	EXPECT_EQ(0x1FFFFFFFu, v.source_info());
	// The three bits that do not fit must be dropped without changing the kind of the value.
	EXPECT_TRUE(v.is_string());
	v.set_nil();
	EXPECT_EQ(0x1FFFFFFFu, v.source_info());
}

TEST(DynamicConfigValue, string_with_inner_zero_keeps_its_length)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	// The length 7 covers the zero inside the text. Reading as a C string stops at "abc", but
	// index 5 still holds 'e', and a terminator is added at index 7.
	v.set_string("abc\0def", 7);
	EXPECT_STREQ("abc", v.to_string_unsafe());
	EXPECT_EQ('e', v.to_string_unsafe()[5]);
	EXPECT_EQ(0, v.to_string_unsafe()[7]);
}

TEST(DynamicConfigValue, object_copy_keeps_slot_order)
{
	SystemAllocator x, y;
	DynamicConfigValue b(y);
	// Adding 60 keys one by one lets the table of b grow by itself. A copy that chose its own
	// table size could place the keys in other slots and so list them in another order.
	for (int i = 0; i < 60; ++i) {
		char key[16];
		snprintf(key, sizeof key, "key%d", i);
		b[key] = i;
	}
	DynamicConfigValue a(x);
	a = b;
	EXPECT_EQ(member_keys(b), member_keys(a));
	EXPECT_EQ(b.object_unsafe().num_buckets(), a.object_unsafe().num_buckets());
}

} // namespace
} // namespace gorvane
