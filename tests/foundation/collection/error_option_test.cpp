/*
 * Checks the two result types: Error holds a value or an error text, Option a value or nothing.
 * Asking for the part that is absent must assert, so callers test the state first. The death tests
 * match both the message and the failed condition.
 */
#include "foundation/collection/error.h"
#include "foundation/collection/option.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

using namespace gorvane;

namespace {

std::string pattern(const char *message, const char *condition)
{
	// Raised in the header, inlined into this test.
	return test_support::library_assertion_pattern(message, condition, ".h");
}

TEST(Error, holds_a_value_or_an_error_text)
{
	Error<uint64_t> good(uint64_t(42));
	EXPECT_TRUE(good.is_some());
	EXPECT_FALSE(good.is_error());
	EXPECT_EQ(good.value(), 42u);

	// A string literal also converts to bool, so this shows that text selects the error state
	// instead of becoming the value true.
	const Error<bool> bad("Cannot open `x`");
	EXPECT_FALSE(bad.is_some());
	EXPECT_TRUE(bad.is_error());
	EXPECT_STREQ(bad.error(), "Cannot open `x`");
	EXPECT_FALSE(bad._value);
}

TEST(ErrorDeathTest, value_of_an_error_reports_its_text)
{
	const Error<bool> bad("Cannot open `x`");
	// The assertion message is the stored error text itself, so the original cause reaches the
	// output.
	EXPECT_EXIT(bad.value(), ::testing::ExitedWithCode(1), pattern("Cannot open `x`", "is_some()"));
	const Error<int> good(1);
	EXPECT_EXIT(good.error(), ::testing::ExitedWithCode(1),
		pattern("Cannot obtain eror message from Error<T> not in error state.", "is_error()"));
}

TEST(Option, holds_a_value_or_nothing)
{
	const Option<uint64_t> none;
	EXPECT_TRUE(none.is_none());
	EXPECT_FALSE(none.is_some());
	// The value member is zeroed even when there is nothing to hold.
	EXPECT_EQ(none._value, 0u);

	Option<uint64_t> some(uint64_t(7));
	EXPECT_TRUE(some.is_some());
	EXPECT_EQ(some.value(), 7u);
}

TEST(OptionDeathTest, value_of_none_asserts)
{
	const Option<uint64_t> none;
	EXPECT_EXIT(none.value(), ::testing::ExitedWithCode(1),
		pattern("Cannot obtain value from a none Option<T>.", "is_some()"));
}

} // namespace
