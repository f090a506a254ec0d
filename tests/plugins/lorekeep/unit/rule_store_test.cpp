// The rule store and its queries in C++, over the engine stand-in's tables.

#include "engine.h"
#include "lorekeep_engine.h"
#include "rule_query.h"
#include "rule_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lorekeep {
namespace {

// Checks the rule store through the plugin's own calls: a test adds rules, sorts them once, then
// runs queries and compares the rule index that comes back, or -1 for no match. Every test starts
// from a running and bound engine, empty shared tables, no remembered query and a generator state
// of 0, so random picks among several matching rules repeat exactly. Rules are named by the index
// add_rule gave them, counted from 0. What can't be seen in a return value is read from the
// store's lists or from the engine's log lines.
struct RuleStoreTest : ::testing::Test
{
	RuleStore *store = nullptr;

	// The order matters: the engine must run before it is bound, and it must be bound before
	// lorekeep_engine() can give create_store its allocator. Interned texts, rule names, the last
	// query and the generator are reached without a store, so a new store alone would not clear
	// what an earlier test left there.
	void SetUp() override
	{
		engine::engine_set_log_echo(false);
		engine::engine_start(engine::EngineOptions{});
		bind_engine(engine::lookup_engine_api);
		reset_shared_tables();
		reset_last_query();
		set_generator_state(0);
		store = create_store(1024, lorekeep_engine().allocator);
		ASSERT_NE(store, nullptr);
	}
	// Undoes SetUp backwards, with the store going first while its allocator is still bound. The
	// failure count is read last, so a failure raised during the teardown itself also fails the
	// test.
	void TearDown() override
	{
		destroy_store(store);
		unbind_engine();
		engine::engine_stop();
		engine::engine_set_log_echo(true);
		EXPECT_EQ(engine::engine_failure_count(), 0);
	}

	// Returns what add_rule returns: the index of the new rule, or -1 when it is refused. An empty
	// list is passed on as a count of 0.
	int32_t rule(const char *name, std::vector<CriterionSpec> specs)
	{
		return add_rule(store, specs.data(), static_cast<uint32_t>(specs.size()), name);
	}
	// Puts the operator and its two flags into one word, the form a CriterionSpec carries. The
	// flags help to decide which list a criterion lands in; the routing test below shows the
	// combinations.
	static uint32_t word(uint32_t op, bool string_value = false, bool memory = false)
	{
		return op | (string_value ? OPERATOR_STRING_BIT : 0) | (memory ? OPERATOR_MEMORY_BIT : 0);
	}
	// Facts and counts go in the same order: string, number, memory. Tests that pass more than one
	// memory key sort those facts by key first.
	int32_t query(std::vector<QueryFact> string_facts, std::vector<QueryFact> number_facts,
		std::vector<QueryFact> memory_facts, double time)
	{
		return database_iterate_query_opt(store,
			{string_facts.data(), number_facts.data(), memory_facts.data()},
			{uint32_t(string_facts.size()), uint32_t(number_facts.size()), uint32_t(memory_facts.size())},
			time);
	}
	// Counts lines equal to the whole text, not lines that contain it, so a test can demand
	// exactly one report.
	static int logged(const std::string &text)
	{
		int n = 0;
		for (const auto &line : engine::engine_log_lines())
			n += line.text == text;
		return n;
	}
};

// String criteria are kept for EQUAL and NOT_EQUAL; LT with the string flag goes into no list, and
// neither does operator 8. In the memory contexts the string flag makes no difference and the
// memory flag picks the time-difference list over the number list. An unknown context still routes
// as a plain number.
TEST_F(RuleStoreTest, criteria_are_routed_by_context_operator_and_flags)
{
	struct Case
	{
		const char *context;
		uint32_t word;
		const char *value;
		int string_count, number_count;
		int memory_kind; // -1 none
	} cases[] = {
		{"query_context", word(OPERATOR_EQUAL, true), "bob", 1, 0, -1},
		{"global_context", word(OPERATOR_NOT_EQUAL, true), "bob", 1, 0, -1},
		{"query_context", word(OPERATOR_LT, true), "bob", 0, 0, -1},
		{"query_context", word(OPERATOR_GT), "3", 0, 1, -1},
		{"nowhere", word(OPERATOR_GT), "3", 0, 1, -1},
		{"user_memory", word(OPERATOR_LT), "3", 0, 0, MemoryUserNumber},
		{"user_memory", word(OPERATOR_LT, false, true), "3", 0, 0, MemoryUserTimediff},
		{"faction_memory", word(OPERATOR_LT), "3", 0, 0, MemoryFactionNumber},
		{"faction_memory", word(OPERATOR_LT, true, true), "3", 0, 0, MemoryFactionTimediff},
		{"query_context", word(8), "3", 0, 0, -1},
	};
	for (const Case &c : cases) {
		// A new store for each row keeps the counts from adding up, and its only rule gets index
		// 0. The loop adds one criterion to it, so each expected count is 0 or 1.
		RuleStore *s = create_store(1, lorekeep_engine().allocator);
		CriterionSpec spec = {c.context, "key", c.word, c.value};
		EXPECT_EQ(add_rule(s, &spec, 1, "r"), 0);
		EXPECT_EQ(s->string_criteria.size(), uint32_t(c.string_count)) << c.context << " " << c.word;
		EXPECT_EQ(s->number_criteria.size(), uint32_t(c.number_count)) << c.context << " " << c.word;
		// A memory_kind of -1 equals no kind, so such a row demands that all the memory lists stay
		// empty.
		for (uint32_t kind = 0; kind < MEMORY_KIND_COUNT; ++kind) {
			EXPECT_EQ(s->memory_criteria[kind].size(), int(kind) == c.memory_kind ? 1u : 0u)
				<< c.context << " " << kind;
		}
		// The total counts criteria as given, so it is 1 even for the rows whose criterion reached
		// no list.
		EXPECT_EQ(s->criteria_total, 1u);
		destroy_store(s);
	}
}

// An unknown context name does not refuse the rule; it is stored under number 5, one past
// faction_memory. The text "3" becomes 3.0 when the rule is added, so queries compare numbers.
TEST_F(RuleStoreTest, unknown_context_is_five_and_number_values_are_converted)
{
	EXPECT_EQ(context_number("faction_memory"), 4u);
	EXPECT_EQ(context_number("elsewhere"), 5u);
	rule("r", {{"elsewhere", "k", word(OPERATOR_EQUAL), "3"}});
	ASSERT_EQ(store->number_criteria.size(), 1u);
	EXPECT_EQ(store->number_criteria[0].context, 5u);
	EXPECT_EQ(store->number_criteria[0].value, 3.0);
}

// A rule of 13 criteria is refused and each criterion counts at most once a query, so a
// requirement of 255 can't be reached. With a requirement of 0 the rule would match every query.
TEST_F(RuleStoreTest, rule_without_criteria_needs_255_and_never_matches)
{
	EXPECT_EQ(add_rule(store, nullptr, 0, "empty"), 0);
	EXPECT_EQ(store->required_counts[0], 255u);
	EXPECT_EQ(query({}, {}, {}, 0), -1);
}

// Adds 64 keys to three families so that the hashes spread over the whole 32-bit range. The
// high_hash check proves that at least one key has its top bit set; without such a key, a signed
// comparison would give the same order and the test would show nothing.
TEST_F(RuleStoreTest, sort_orders_every_family_by_unsigned_key)
{
	std::vector<std::string> keys;
	for (int i = 0; i < 64; ++i)
		keys.push_back("key" + std::to_string(i));
	for (const std::string &key : keys) {
		rule("r",
			{{"query_context", key.c_str(), word(OPERATOR_EQUAL, true), "v"},
				{"query_context", key.c_str(), word(OPERATOR_GT), "1"},
				{"user_memory", key.c_str(), word(OPERATOR_GT), "1"}});
	}
	sort_rules(store);
	bool high_hash = false;
	for (uint32_t i = 1; i < store->string_criteria.size(); ++i) {
		EXPECT_LE(store->string_criteria[i - 1].key, store->string_criteria[i].key);
		high_hash |= store->string_criteria[i].key >= 0x80000000u;
	}
	EXPECT_TRUE(high_hash);
	for (uint32_t i = 1; i < store->number_criteria.size(); ++i) {
		EXPECT_LE(store->number_criteria[i - 1].key, store->number_criteria[i].key);
	}
	const auto &memory = store->memory_criteria[MemoryUserNumber];
	for (uint32_t i = 1; i < memory.size(); ++i)
		EXPECT_LE(memory[i - 1].key, memory[i].key);
}

// The report comes even when there is nothing to sort: one line each for rules and total criteria,
// two for the plain families and four for the memory kinds.
TEST_F(RuleStoreTest, empty_store_sort_logs_eight_zero_counts)
{
	sort_rules(store);
	for (const char *line :
		{"Num rules: 0", "Total number of criteria: 0", "Num STRING criteria: 0", "Num NUMBER criteria: 0",
			"Num MemoryFactionNumber criteria: 0", "Num MemoryFactionTimediff criteria: 0",
			"Num MemoryUserNumber criteria: 0", "Num MemoryUserTimediff criteria: 0"}) {
		EXPECT_EQ(logged(line), 1) << line;
	}
}

// The two criteria share the key "mood" although they sit in different families. The number value
// "2" and the rule names "a" and "b" add nothing to the count of 2.
TEST_F(RuleStoreTest, same_key_is_interned_once)
{
	rule("a", {{"query_context", "mood", word(OPERATOR_EQUAL, true), "happy"}});
	rule("b", {{"query_context", "mood", word(OPERATOR_GT), "2"}});
	EXPECT_EQ(string_count(), 2u); // "mood" and "happy"
	EXPECT_STREQ(interned_text(hash_text("mood")), "mood");
}

// A kept name may fill its slot with no terminator, hence the bounded strnlen. Lookup sees no more
// than the first 128 bytes: the 200-byte name and its 128-byte start both find rule 0, while 127
// bytes are a different name.
TEST_F(RuleStoreTest, texts_of_128_bytes_or_more_are_kept_bounded)
{
	std::string name(200, 'a');
	rule(name.c_str(), {});
	EXPECT_EQ(std::string(rule_name(0), strnlen(rule_name(0), TEXT_BYTES)), name.substr(0, 128));
	EXPECT_EQ(find_rule(name.c_str()), 0);
	EXPECT_EQ(find_rule(name.substr(0, 128).c_str()), 0);
	EXPECT_EQ(find_rule(name.substr(0, 127).c_str()), -1);
	EXPECT_EQ(rule_name(1), nullptr);
}

// The same text under different hashes takes a new entry each time, so the limit is on hashes.
// Hashes 1 to MAX_STRINGS fit; the ten after them are dropped, and looking up MAX_STRINGS + 5
// gives null.
TEST_F(RuleStoreTest, interning_stops_past_4096_texts)
{
	for (uint32_t i = 0; i < MAX_STRINGS + 10; ++i)
		intern_string(i + 1, "text");
	EXPECT_EQ(string_count(), MAX_STRINGS);
	EXPECT_EQ(interned_text(MAX_STRINGS + 5), nullptr);
}

// Indexes 0 to MAX_RULES - 1 are handed out in order. The next call returns -1 and leaves the
// count where it was.
TEST_F(RuleStoreTest, rule_4097_is_refused)
{
	CriterionSpec spec = {"query_context", "k", word(OPERATOR_EQUAL), "1"};
	for (uint32_t i = 0; i < MAX_RULES; ++i)
		ASSERT_EQ(add_rule(store, &spec, 1, "r"), int32_t(i));
	EXPECT_EQ(add_rule(store, &spec, 1, "r"), -1);
	EXPECT_EQ(rule_count(store), MAX_RULES);
}

// A refused rule must leave no trace, because the rule list, the criteria total and the shared
// name table have to stay in step. The missing value sits in the second spec, after a valid one,
// so a half-added rule would show in the totals.
TEST_F(RuleStoreTest, incomplete_or_oversized_rules_are_not_added)
{
	CriterionSpec specs[13] = {};
	for (CriterionSpec &spec : specs)
		spec = {"query_context", "k", word(OPERATOR_EQUAL), "1"};
	EXPECT_EQ(add_rule(store, specs, 13, "too_many"), -1);
	specs[1].value = nullptr;
	EXPECT_EQ(add_rule(store, specs, 2, "missing_value"), -1);
	// A count of 1 stops before the spec with the null value, so the null name is the only reason
	// left to refuse.
	EXPECT_EQ(add_rule(store, specs, 1, nullptr), -1);
	EXPECT_EQ(rule_count(store), 0u);
	EXPECT_EQ(store->criteria_total, 0u);
	EXPECT_EQ(rule_name_count(), 0u);
}

// NaN on either side satisfies EQUAL and fails NOT_EQUAL, as if equality meant "neither less nor
// greater". NOT looks at the first operand alone and holds for 0 and NaN. An operator outside the
// table doesn't hold, even for equal operands.
TEST_F(RuleStoreTest, operators_follow_their_table)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case
	{
		uint32_t op;
		double a, b;
		bool holds;
	} cases[] = {
		{OPERATOR_EQUAL, 1, 1, true},
		{OPERATOR_EQUAL, nan, 1, true},
		{OPERATOR_EQUAL, 1, nan, true},
		{OPERATOR_EQUAL, 1, 2, false},
		{OPERATOR_LT, 1, 2, true},
		{OPERATOR_LT, nan, 2, false},
		{OPERATOR_GT, 3, 2, true},
		{OPERATOR_NOT, 0, 9, true},
		{OPERATOR_NOT, nan, 9, true},
		{OPERATOR_NOT, 1, 0, false},
		{OPERATOR_LTEQ, 2, 2, true},
		{OPERATOR_GTEQ, 1, 2, false},
		{OPERATOR_NOT_EQUAL, 1, 2, true},
		{OPERATOR_NOT_EQUAL, nan, 2, false},
		{OPERATOR_NOT_EQUAL, 2, 2, false},
		{8, 1, 1, false},
		{0x3fffffff, 1, 1, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(apply_operator(c.op, c.a, c.b), c.holds) << c.op << " " << c.a << " " << c.b;
}

// From state 0 the product vanishes, so the first draw is the increment itself. The second
// expected value relies on unsigned arithmetic wrapping at 2^32 and comes to 1196435762.
TEST_F(RuleStoreTest, generator_is_the_unseeded_linear_congruential_one)
{
	EXPECT_EQ(advance_generator(), 1013904223u);
	EXPECT_EQ(advance_generator(), 1013904223u * 1664525u + 1013904223u);
}

TEST_F(RuleStoreTest, rand_criterion_compares_the_next_draw_with_the_fact)
{
	// First state 1013904223 / 2^32 ≈ 0.236: a fact of 0.3 holds, 0.2 does not.
	set_generator_state(0);
	EXPECT_TRUE(apply_operator(OPERATOR_RAND, 0.3, 0));
	// The first call moved the generator on, so the state is put back to compare 0.2 with the same
	// draw; otherwise the draw would be about 0.279.
	set_generator_state(0);
	EXPECT_FALSE(apply_operator(OPERATOR_RAND, 0.2, 0));
}

// With one candidate the pick is settled, yet a draw is still spent: the state moves from 0 to
// 1013904223. Skipping it would shift the results of later queries.
TEST_F(RuleStoreTest, one_candidate_still_advances_the_generator)
{
	rule("only", {{"query_context", "k", word(OPERATOR_EQUAL), "1"}});
	sort_rules(store);
	EXPECT_EQ(query({}, {number_fact(hash_text("k"), 1.0, CONTEXT_QUERY)}, {}, 0), 0);
	EXPECT_EQ(generator_state(), 1013904223u);
}

TEST_F(RuleStoreTest, draw_position_scales_the_state_by_the_candidate_count)
{
	// Four equal rules all match, so the index returned is the draw position itself. The facts
	// come from the global context although the criteria name query_context: the context does not
	// restrict which facts match.
	for (int i = 0; i < 4; ++i)
		rule("r", {{"query_context", "k", word(OPERATOR_EQUAL), "1"}});
	sort_rules(store);
	// floor(1013904223 × 4 / 2^32) = 0; the next state 1196435762 gives floor(1.11) = 1.
	EXPECT_EQ(query({}, {number_fact(hash_text("k"), 1.0, CONTEXT_GLOBAL)}, {}, 0), 0);
	EXPECT_EQ(query({}, {number_fact(hash_text("k"), 1.0, CONTEXT_GLOBAL)}, {}, 0), 1);
}

// A number fact under "mood" finds no number criterion and is remembered for numbers alone; the
// string criterion with the same key still matches afterwards. "other" comes twice with different
// values and is listed once, since only the key is kept.
TEST_F(RuleStoreTest, unmatched_keys_are_kept_per_family)
{
	rule("r", {{"query_context", "mood", word(OPERATOR_EQUAL, true), "happy"}});
	sort_rules(store);
	uint32_t mood = hash_text("mood");
	EXPECT_EQ(query({}, {number_fact(mood, 3, CONTEXT_QUERY)}, {}, 0), -1);
	EXPECT_TRUE(is_unmatched_key(store, FactFamily::number, mood));
	EXPECT_FALSE(is_unmatched_key(store, FactFamily::string, mood));
	EXPECT_EQ(query({string_fact(mood, hash_text("happy"), CONTEXT_QUERY)}, {}, {}, 0), 0);
	uint32_t other = hash_text("other");
	query({string_fact(other, 1, CONTEXT_QUERY), string_fact(other, 2, CONTEXT_QUERY)}, {}, {}, 0);
	EXPECT_TRUE(is_unmatched_key(store, FactFamily::string, other));
	EXPECT_EQ(store->unmatched_string_keys.size(), 1u);
}

// A key given in several context tables reaches each of its criteria once; the criterion holds
// when any of the facts meets it.
TEST_F(RuleStoreTest, each_criterion_counts_at_most_once_a_query)
{
	// The rules get indexes 0, 1 and 2, which are the results expected in the table. Rule 0 needs
	// two criteria: if each fact counted separately, "mood" given twice would reach 2 without any
	// "level", which the first row rules out.
	rule("mood_and_level",
		{{"query_context", "mood", word(OPERATOR_EQUAL, true), "happy"},
			{"query_context", "level", word(OPERATOR_GT), "3"}});
	rule("calm", {{"user_context", "calm", word(OPERATOR_EQUAL), "1"}});
	rule("remembers",
		{{"user_memory", "met", word(OPERATOR_GT), "2"}, {"user_memory", "gift", word(OPERATOR_EQUAL), "1"}});
	sort_rules(store);
	uint32_t mood = hash_text("mood"), happy = hash_text("happy"), calm = hash_text("calm");
	uint32_t met = hash_text("met"), gift = hash_text("gift");
	struct Case
	{
		const char *what;
		std::vector<QueryFact> strings, numbers, memory;
		int32_t rule;
	} cases[] = {
		{"one criterion twice does not stand in for a missing one",
			{string_fact(mood, happy, CONTEXT_GLOBAL), string_fact(mood, happy, CONTEXT_QUERY)}, {}, {}, -1},
		{"a key in two tables still matches its one criterion", {},
			{number_fact(calm, 1, CONTEXT_GLOBAL), number_fact(calm, 1, CONTEXT_USER)}, {}, 1},
		{"either fact of the key may meet it", {},
			{number_fact(calm, 0, CONTEXT_GLOBAL), number_fact(calm, 1, CONTEXT_USER)}, {}, 1},
		{"no fact of the key meets it", {},
			{number_fact(calm, 0, CONTEXT_GLOBAL), number_fact(calm, 2, CONTEXT_USER)}, {}, -1},
		{"both criteria hold, one key repeated",
			{string_fact(mood, happy, CONTEXT_GLOBAL), string_fact(mood, hash_text("sad"), CONTEXT_QUERY)},
			{number_fact(hash_text("level"), 5, CONTEXT_QUERY)}, {}, 0},
		{"a memory fact twice does not stand in for a missing one", {}, {},
			{number_fact(met, 3, CONTEXT_USER_MEMORY), number_fact(met, 3, CONTEXT_USER_MEMORY)}, -1},
		{"memory facts of one key: either may meet the criterion", {}, {},
			{number_fact(met, 3, CONTEXT_USER_MEMORY), number_fact(met, 1, CONTEXT_USER_MEMORY),
				number_fact(gift, 1, CONTEXT_USER_MEMORY)},
			2},
	};
	for (const Case &c : cases) {
		std::vector<QueryFact> memory = c.memory;
		// The rows list memory facts in reading order, but the query gets them ordered by key. A
		// stable sort keeps facts of one key in the order the row gives them.
		std::stable_sort(memory.begin(), memory.end(),
			[](const QueryFact &a, const QueryFact &b) { return a.key < b.key; });
		EXPECT_EQ(query(c.strings, c.numbers, memory, 0), c.rule) << c.what;
	}
}

// Multiplying by an odd number modulo 2^32 maps different inputs to different results, so the
// 20000 keys are distinct and the one for i = 20000 is surely absent. Key 0 is an ordinary key: it
// is found in the number list and must not seem present in the empty string list.
TEST_F(RuleStoreTest, unmatched_key_lists_keep_every_key_once_in_order)
{
	std::vector<uint32_t> added;
	for (uint32_t i = 0; i < 20000; ++i) {
		uint32_t key = i * 2654435761u; // 0 comes first
		remember_unmatched_key(store, FactFamily::number, key);
		remember_unmatched_key(store, FactFamily::number, key);
		added.push_back(key);
	}
	const KeyList &list = store->unmatched_number_keys;
	ASSERT_EQ(list.size(), 20000u);
	EXPECT_TRUE(std::equal(added.begin(), added.end(), list.keys.begin()));
	for (uint32_t key : added)
		ASSERT_TRUE(is_unmatched_key(store, FactFamily::number, key));
	EXPECT_FALSE(is_unmatched_key(store, FactFamily::number, 20000u * 2654435761u));
	EXPECT_FALSE(is_unmatched_key(store, FactFamily::string, 0));
}

// A missing number fact counts as 0, so "m" < 5 holds and "m2" > 5 fails. A missing time fact is
// not read as 0: at time 0 the difference would be 0, not above 10, yet "since" can be drawn.
TEST_F(RuleStoreTest, memory_criteria_without_facts)
{
	rule("lt", {{"user_memory", "m", word(OPERATOR_LT), "5"}});
	rule("gt", {{"user_memory", "m2", word(OPERATOR_GT), "5"}});
	rule("since", {{"faction_memory", "t", word(OPERATOR_GT, false, true), "10"}});
	sort_rules(store);
	std::vector<int> drawn(3, 0);
	// The result is used directly as an index, which needs at least one matching rule in each
	// round. Here "lt" and "since" both hold without facts, and 50 draws from a fixed start give
	// the same tally each run.
	for (int i = 0; i < 50; ++i)
		++drawn[query({}, {}, {}, 0)];
	EXPECT_GT(drawn[0], 0);
	EXPECT_EQ(drawn[1], 0);
	EXPECT_GT(drawn[2], 0);
	// With a fact: 20 - 5 = 15 > 10; m = 9 rules "lt" out.
	std::vector<QueryFact> memory = {number_fact(hash_text("m"), 9, CONTEXT_USER_MEMORY),
		number_fact(hash_text("t"), 5, CONTEXT_FACTION_MEMORY)};
	std::sort(
		memory.begin(), memory.end(), [](const QueryFact &a, const QueryFact &b) { return a.key < b.key; });
	EXPECT_EQ(query({}, {}, memory, 20), 2);
}

// The two entry points differ on memory criteria without facts: the first query tests 0 > 5 and
// finds nothing, while the plain one counts the criterion as met and returns rule 0. The profiler
// count of 1 also shows that the first query opens no scope of that name.
TEST_F(RuleStoreTest, plain_query_counts_every_memory_criterion_outside_the_facts)
{
	rule("gt", {{"user_memory", "m2", word(OPERATOR_GT), "5"}});
	sort_rules(store);
	EXPECT_EQ(query({}, {}, {}, 0), -1);
	EXPECT_EQ(database_iterate_query(store, nullptr, 0, 0), 0);
	EXPECT_EQ(engine::engine_profiler_scope_count("database_iterate_query"), 1);
}

// Only 64 candidates are kept, so rule 64 is never drawn. "Once" means once a query: the 100
// queries give 100 log lines.
TEST_F(RuleStoreTest, sixty_five_candidates_report_the_limit_once)
{
	for (int i = 0; i < 65; ++i)
		rule("r", {{"query_context", "k", word(OPERATOR_EQUAL), "1"}});
	sort_rules(store);
	for (int i = 0; i < 100; ++i) {
		int32_t r = query({}, {number_fact(hash_text("k"), 1, CONTEXT_QUERY)}, {}, 0);
		ASSERT_GE(r, 0);
		ASSERT_LE(r, 63);
	}
	EXPECT_EQ(logged("ERROR: Max number of rules hit!"), 100);
}

// The one matching fact is placed last, at position 69, so a result of -1 proves that facts past
// the 64th are ignored. The warning covers all families in a single line: 70 - 64 = 6 numbers
// dropped.
TEST_F(RuleStoreTest, facts_past_the_lists_are_dropped_with_one_warning)
{
	rule("r", {{"query_context", "k", word(OPERATOR_EQUAL), "1"}});
	sort_rules(store);
	std::vector<QueryFact> facts(70, number_fact(hash_text("other"), 1, CONTEXT_QUERY));
	facts[69] = number_fact(hash_text("k"), 1, CONTEXT_QUERY); // beyond the 64 kept
	EXPECT_EQ(query({}, facts, {}, 0), -1);
	EXPECT_EQ(logged("Query holds too many facts; dropped 0 string, 6 number and 0 memory facts."), 1);
}

// dump_rule prints the facts and time of the most recent query, so a query has to run first. Its
// own log lines are cleared away, leaving only those of the dump to be counted.
TEST_F(RuleStoreTest, dump_names_contexts_past_four_unknown)
{
	rule("r", {{"query_context", "k", word(OPERATOR_EQUAL), "1"}});
	sort_rules(store);
	query({}, {number_fact(hash_text("k"), 1, 7)}, {}, 2.5);
	engine::engine_clear_log();
	dump_rule(store, 0);
	EXPECT_EQ(logged("QueryContexts  [gametime: `2.500000`]:"), 1);
	EXPECT_EQ(logged("[unknown] `k` `1.000000`"), 1);
	EXPECT_EQ(logged("[X] Number: `k` EQ `1.000000`."), 1);
}

// After destroy_store the pointer may be compared but no longer followed, and is_live_store has to
// answer for it all the same.
TEST_F(RuleStoreTest, only_stores_made_and_not_destroyed_are_live)
{
	RuleStore *other = create_store(5, lorekeep_engine().allocator);
	EXPECT_TRUE(is_live_store(other));
	EXPECT_EQ(other->capacity, 5);
	destroy_store(other);
	EXPECT_FALSE(is_live_store(other));
	EXPECT_FALSE(is_live_store(nullptr));
	EXPECT_TRUE(is_live_store(store));
}

TEST_F(RuleStoreTest, store_allocation_failure_gives_no_store)
{
	engine::engine_fail_next_allocations(1);
	EXPECT_EQ(create_store(1, lorekeep_engine().allocator), nullptr);
	// Clears any failure still pending so that it can't hit an allocation made later.
	engine::engine_fail_next_allocations(0);
}

} // namespace
} // namespace lorekeep
