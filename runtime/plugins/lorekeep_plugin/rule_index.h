#pragma once
// An index over a sorted store that answers a query by checking only the rules a query's facts
// can reach, with exactly the result of the counting pass.
//
// Why it is exact: when no two facts of one family (string, number, user memory, faction memory)
// share a key, every criterion is counted at most once, so a rule's counter equals its required
// count exactly when every criterion it stored holds. Rules that lost a criterion (invalid
// operator) or have none can then never match and are left out. Each remaining rule has one
// gate, the criterion that needs a fact to be present: its first string-equal criterion
// (key and value), else its first other string or number criterion (key); rules with only memory
// criteria are checked on every query. A query with repeated keys, or a store with random
// criteria (whose draws must follow the counting pass's order), takes the counting pass.
//
// `sort_rules` builds the index; `add_rule` retires it until the next sort.

#include "key_table.h"
#include "plugin_array.h"

#include <cstdint>

namespace lorekeep {

struct RuleStore;
struct QueryFact;
struct QueryFactLists;
struct QueryFactCounts;

// One criterion of a rule, whatever its family. Keys are dense ids (see `key_ids`).
struct IndexedCriterion
{
	uint32_t key_id;
	uint8_t family; // FAMILY_* below
	uint8_t operator_number;
	uint8_t equal; // string family: 1 for equal, 0 for not equal
	uint8_t _unused;
	union
	{
		uint32_t value_hash; // string family
		double value; // number and memory families
	};
};
static_assert(sizeof(IndexedCriterion) == 16, "criteria stay compact");

enum : uint8_t
{
	FAMILY_STRING = 0,
	FAMILY_NUMBER = 1,
	FAMILY_MEMORY = 2, // + memory kind
};

// A rule as the index checks it: its criteria are criteria[first, last), gate first.
struct IndexedRule
{
	uint32_t rule;
	uint32_t first;
	uint32_t last;
};

// The facts of the running query by key id: string, number, faction memory, user memory.
// Empty between queries.
struct KeyFacts
{
	const QueryFact *fact[4];
};

struct RuleIndex
{
	bool ready = false;
	// Rules laid out run by run, as queries walk them: the runs of the gate tables, then the rules
	// checked on every query (from `ungated_first` on); each rule's criteria follow in that order.
	plugins::PluginArray<IndexedRule> rules;
	plugins::PluginArray<IndexedCriterion> criteria;
	uint32_t ungated_first = 0;
	KeyTable equal_gates; // (key << 32 | value) of a string-equal criterion
	KeyTable string_gates; // key of another string criterion
	KeyTable number_gates; // key of a number criterion
	KeyTable key_ids; // key hash -> id (first) and which families name it (count, KEY_NAMED_*)
	plugins::PluginArray<uint32_t> key_hashes; // by id
	plugins::PluginArray<KeyFacts> key_facts; // by id
	explicit RuleIndex(plugins::PluginAllocator *allocator);
};

// Builds the index of a sorted store; without memory the store keeps answering by counting.
void build_rule_index(RuleStore *store);
void release_rule_index(RuleStore *store);

// The candidates of a query into `candidates` (any order; their count returned), or -1 when the
// query must take the counting pass. Records unmatched keys as the counting pass does.
int32_t indexed_candidates(RuleStore *store, const QueryFactLists &facts, const QueryFactCounts &counts,
	double game_time, uint32_t *candidates);

} // namespace lorekeep
