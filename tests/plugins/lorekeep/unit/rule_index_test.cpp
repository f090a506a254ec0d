// The index answers every query exactly as the counting pass does: same rule drawn, same
// generator state, same unmatched keys, over random stores and queries.

#include "engine.h"
#include "lorekeep_engine.h"
#include "rule_query.h"
#include "rule_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace lorekeep {
namespace {

// A seeded generator, so a failing case can be repeated from its seed. Copying the object copies
// its state, and both copies then give the same numbers.
struct Random
{
	std::mt19937 engine;
	explicit Random(uint32_t seed) : engine(seed) {}
	// Gives 0 to n - 1; n must be above zero.
	int pick(int n) { return static_cast<int>(engine() % static_cast<unsigned>(n)); }
};

const char *const CONTEXTS[] = {
	"global_context", "query_context", "user_context", "user_memory", "faction_memory", "other"};

// Draws everything from the given generator, so two stores filled from equal generator states
// receive the same rules.
void add_random_rules(RuleStore *store, Random &random, int count)
{
	std::vector<std::string> texts;
	for (int r = 0; r < count; ++r) {
		int criteria = random.pick(13);
		// Sized in full before use, because specs keeps c_str() pointers into these strings.
		// Growing the vector later could move the strings and leave those pointers dangling.
		texts.assign(static_cast<size_t>(criteria) * 3, std::string());
		std::vector<CriterionSpec> specs;
		for (int c = 0; c < criteria; ++c) {
			bool string_value = random.pick(3) == 0;
			uint32_t op =
				static_cast<uint32_t>(random.pick(20) == 0 ? 8 : random.pick(7)); // some invalid, no RAND
			// Three quarters of the string criteria get equal or not-equal; the rest keep
			// whichever operator was drawn, so odd pairings are tested as well.
			if (string_value && random.pick(4) != 0)
				op = random.pick(2) ? OPERATOR_EQUAL : OPERATOR_NOT_EQUAL;
			texts[c * 3] = CONTEXTS[random.pick(6)];
			texts[c * 3 + 1] = "k" + std::to_string(random.pick(10));
			texts[c * 3 + 2] =
				string_value ? "v" + std::to_string(random.pick(3)) : std::to_string(random.pick(10));
			// One word carries the operator together with two independent flags, for a string
			// value and for memory.
			uint32_t word =
				op | (string_value ? OPERATOR_STRING_BIT : 0) | (random.pick(2) ? OPERATOR_MEMORY_BIT : 0);
			specs.push_back({texts[c * 3].c_str(), texts[c * 3 + 1].c_str(), word, texts[c * 3 + 2].c_str()});
		}
		add_rule(store, specs.data(), static_cast<uint32_t>(specs.size()), "r");
	}
}

struct Query
{
	std::vector<QueryFact> string_facts, number_facts, memory_facts;
	double time;
};

Query random_query(Random &random, bool allow_repeats)
{
	Query q;
	q.time = random.pick(20);
	std::vector<int> used(10, 0);
	int facts = random.pick(16);
	for (int i = 0; i < facts; ++i) {
		int key = random.pick(10);
		int context = random.pick(5);
		// Without repeats, a key is used at most once per query, whatever its context, so a query
		// can end up with fewer facts than were drawn. With repeats allowed, the count is not even
		// kept.
		if (!allow_repeats && used[key]++)
			continue;
		uint32_t key_hash = hash_text(("k" + std::to_string(key)).c_str());
		bool string_fact_kind = random.pick(3) == 0;
		// Values come from the same small ranges as the criteria, so matches are frequent. One
		// number in eight is NaN, for which ordered comparisons and equality are false.
		QueryFact fact = string_fact_kind
			? string_fact(key_hash, hash_text(("v" + std::to_string(random.pick(3))).c_str()),
				  static_cast<uint32_t>(context))
			: number_fact(
				  key_hash, random.pick(8) == 0 ? NAN : random.pick(10), static_cast<uint32_t>(context));
		// Memory facts of both kinds share one list; the others are split into strings and
		// numbers.
		if (is_memory_context(static_cast<uint32_t>(context)))
			q.memory_facts.push_back(fact);
		else if (string_fact_kind)
			q.string_facts.push_back(fact);
		else
			q.number_facts.push_back(fact);
	}
	// Puts memory facts in key order. The stable sort keeps facts with the same key in the order
	// they were drawn, so a query with repeats is well defined.
	std::stable_sort(q.memory_facts.begin(), q.memory_facts.end(),
		[](const QueryFact &a, const QueryFact &b) { return a.key < b.key; });
	return q;
}

int32_t run(RuleStore *store, const Query &q)
{
	// The pointers and the counts must be listed in the same order: string, number, memory.
	return database_iterate_query_opt(store,
		{q.string_facts.data(), q.number_facts.data(), q.memory_facts.data()},
		{uint32_t(q.string_facts.size()), uint32_t(q.number_facts.size()), uint32_t(q.memory_facts.size())},
		q.time);
}

std::vector<uint32_t> keys_of(const KeyList &list)
{
	// Copies the keys in list order, so comparing two results also compares the order. Each listed
	// key must be found by the lookup too.
	std::vector<uint32_t> keys(list.keys.begin(), list.keys.end());
	for (uint32_t key : keys)
		EXPECT_TRUE(key_list_contains(list, key));
	return keys;
}

struct RuleIndexTest : ::testing::TestWithParam<int>
{
	void SetUp() override
	{
		engine::engine_set_log_echo(false);
		engine::engine_start(engine::EngineOptions{});
		// Needs the running engine for its tables, and must come before a test uses
		// lorekeep_engine().allocator. TearDown goes the other way and unbinds before the engine
		// stops.
		bind_engine(engine::lookup_engine_api);
		reset_shared_tables();
	}
	void TearDown() override
	{
		unbind_engine();
		engine::engine_stop();
		engine::engine_set_log_echo(true);
	}
};

TEST_P(RuleIndexTest, index_and_counting_pass_agree)
{
	Random random(static_cast<uint32_t>(GetParam()));
	RuleStore *indexed = create_store(0, lorekeep_engine().allocator);
	RuleStore *counted = create_store(0, lorekeep_engine().allocator);
	int rules = 1 + random.pick(200);
	// Copied after the rule count is drawn and before any rule is made, so both stores are filled
	// from the same state.
	Random twin = random;
	add_random_rules(indexed, random, rules);
	add_random_rules(counted, twin, rules);
	sort_rules(indexed);
	sort_rules(counted);
	// Must come after the sort, which would otherwise set the flag again.
	counted->index.ready = false; // always counts
	ASSERT_TRUE(indexed->index.ready);
	for (int i = 0; i < 300; ++i) {
		// Queries 0, 5, 10 and so on, 60 of the 300, may repeat a key.
		Query q = random_query(random, i % 5 == 0);
		uint32_t state = generator_state();
		int32_t by_index = run(indexed, q);
		uint32_t index_state = generator_state();
		// Winds the generator back, so that both ways draw from the same state. Comparing the
		// states afterwards also catches a way that draws a different number of times yet picks
		// the same rule.
		set_generator_state(state);
		int32_t by_count = run(counted, q);
		ASSERT_EQ(by_index, by_count) << "query " << i;
		ASSERT_EQ(index_state, generator_state()) << "query " << i;
	}
	// Compared once after the loop, so the lists cover what all 300 queries left behind.
	EXPECT_EQ(keys_of(indexed->unmatched_string_keys), keys_of(counted->unmatched_string_keys));
	EXPECT_EQ(keys_of(indexed->unmatched_number_keys), keys_of(counted->unmatched_number_keys));
	destroy_store(indexed);
	destroy_store(counted);
}

// The upper end is excluded, so the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(RandomStores, RuleIndexTest, ::testing::Range(1, 41));

// Uses the parameterised fixture as a plain test, so GetParam must not be called here.
TEST_F(RuleIndexTest, adding_a_rule_retires_the_index_until_the_next_sort)
{
	RuleStore *store = create_store(0, lorekeep_engine().allocator);
	CriterionSpec spec = {"query_context", "k", OPERATOR_EQUAL, "1"};
	add_rule(store, &spec, 1, "a");
	sort_rules(store);
	EXPECT_TRUE(store->index.ready);
	add_rule(store, &spec, 1, "b");
	EXPECT_FALSE(store->index.ready);
	sort_rules(store);
	EXPECT_TRUE(store->index.ready);
	destroy_store(store);
}

TEST_F(RuleIndexTest, stores_with_random_criteria_keep_counting)
{
	RuleStore *store = create_store(0, lorekeep_engine().allocator);
	// A single criterion with this operator is enough for the sort to leave the store without an
	// index.
	CriterionSpec spec = {"query_context", "k", OPERATOR_RAND, "0"};
	add_rule(store, &spec, 1, "a");
	sort_rules(store);
	EXPECT_FALSE(store->index.ready);
	destroy_store(store);
}

TEST_F(RuleIndexTest, no_index_without_memory_and_queries_still_answer)
{
	RuleStore *store = create_store(0, lorekeep_engine().allocator);
	CriterionSpec spec = {"query_context", "k", OPERATOR_EQUAL, "1"};
	add_rule(store, &spec, 1, "a");
	// Armed after the rule is added, so the failure falls within sort_rules and not on the rule
	// itself.
	engine::engine_fail_next_allocations(1);
	sort_rules(store);
	EXPECT_FALSE(store->index.ready);
	QueryFact fact = number_fact(hash_text("k"), 1, CONTEXT_QUERY);
	// The fact k = 1 meets the only criterion, so rule 0 is the answer even without an index.
	// Lists with a count of 0 may be null.
	EXPECT_EQ(database_iterate_query_opt(store, {nullptr, &fact, nullptr}, {0, 1, 0}, 0), 0);
	destroy_store(store);
}

} // namespace
} // namespace lorekeep
