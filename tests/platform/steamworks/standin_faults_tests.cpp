/*
 * Checks how parse_faults turns a comma-separated text into a set of switches, and that a bad
 * entry yields no value but an error text.
 */
#include "steamworks/standin_faults.h"

#include <gtest/gtest.h>

namespace steam_standin {
namespace {

TEST(StandinFaults, names_and_values_switch_their_faults_on)
{
	std::string error;
	// Result codes may be decimal or hexadecimal (0x21 is 33). A bare query falls back to code 2,
	// and a bare lost covers create, query and submit.
	auto faults =
		parse_faults("init,create=15,query,submit=0x21,query_count=2,io_failure=submit,lost,set_tags,"
					 "truncated_tags,query_handle,query_result",
			error);
	ASSERT_TRUE(faults) << error;
	EXPECT_TRUE(faults->_init);
	EXPECT_EQ(faults->_create_result, 15);
	EXPECT_EQ(faults->_query_result, 2);
	EXPECT_EQ(faults->_submit_result, 33);
	EXPECT_EQ(faults->_query_count, 2u);
	EXPECT_EQ(faults->_io_failure, std::set<std::string>{"submit"});
	EXPECT_EQ(faults->_lost, (std::set<std::string>{"create", "query", "submit"}));
	EXPECT_TRUE(faults->setter_fails("set_tags"));
	EXPECT_FALSE(faults->setter_fails("set_title"));
	EXPECT_TRUE(faults->_truncated_tags && faults->_query_handle && faults->_query_details);
}

TEST(StandinFaults, empty_text_means_no_fault)
{
	std::string error;
	auto faults = parse_faults("", error);
	ASSERT_TRUE(faults);
	EXPECT_FALSE(faults->_init);
	EXPECT_FALSE(faults->_create_result);
	EXPECT_TRUE(faults->_io_failure.empty());
}

TEST(StandinFaults, unknown_or_malformed_entries_are_named)
{
	// An entry fails for an unknown name, a missing or non-numeric value, or a value given to a
	// plain switch; the error must quote it.
	for (const char *text :
		{"inti", "create=abc", "query_count", "io_failure=delete", "init=1", "set_title=2"}) {
		std::string error;
		EXPECT_FALSE(parse_faults(text, error)) << text;
		EXPECT_NE(error.find(text), std::string::npos) << error;
	}
}

} // namespace
} // namespace steam_standin
