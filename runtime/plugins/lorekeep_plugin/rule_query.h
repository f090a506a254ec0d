#pragma once
// Queries against a rule store: which rules hold for the facts a script knows at one moment.
//
// Every rule whose criteria all hold is a candidate; one of the first 64 candidates (in rule
// order) is drawn with the plug-in-wide generator and returned. Matching is by key hash: each
// fact costs one bisection per criterion family (or memory kind) plus a walk over the criteria of
// its key, so criteria of keys no fact names are visited only for memory kinds (criteria of a
// memory kind outside every fact's range are judged on 0, or count as holding for time
// differences). A query allocates nothing beyond growing the store's unmatched-key lists.
//
// Facts past the fact lists' room (64 string, 64 number, 128 memory) are dropped with a warning.

#include "rule_store.h"

#include <cstdint>

namespace lorekeep {

constexpr uint32_t MAX_STRING_FACTS = 64;
constexpr uint32_t MAX_NUMBER_FACTS = 64;
constexpr uint32_t MAX_MEMORY_FACTS = 128;
constexpr uint32_t MAX_QUERY_FACTS = MAX_STRING_FACTS + MAX_NUMBER_FACTS + MAX_MEMORY_FACTS;
constexpr uint32_t MAX_CANDIDATES = 64;
constexpr uint32_t CONTEXT_WORD_STRING_BIT = 1;

struct QueryFact
{
	uint32_t key;
	uint64_t value; // f64 bits for a number fact; the text's hash in the low half for a string fact
	uint32_t context_word; // context × 2, plus 1 for a string fact
};
static_assert(sizeof(QueryFact) * MAX_STRING_FACTS == 1536, "string fact list");
static_assert(sizeof(QueryFact) * MAX_MEMORY_FACTS == 3072, "memory fact list");

QueryFact number_fact(uint32_t key, double value, uint32_t context);
QueryFact string_fact(uint32_t key, uint32_t value_hash, uint32_t context);
double fact_number(const QueryFact &fact); // the value's 8 bytes read as f64
uint32_t fact_context(const QueryFact &fact);
bool is_memory_context(uint32_t context);

struct QueryFactLists
{
	const QueryFact *string_facts;
	const QueryFact *number_facts;
	const QueryFact *memory_facts; // sorted by key, ascending, unsigned
};
struct QueryFactCounts
{
	uint32_t string_count;
	uint32_t number_count;
	uint32_t memory_count;
};

// Files facts into the three lists (room for 64 string, 64 number and 128 memory facts) by
// their context; what does not fit is counted in `dropped`.
struct FactListBuilder
{
	QueryFact *string_facts;
	QueryFact *number_facts;
	QueryFact *memory_facts;
	QueryFactCounts counts;
	QueryFactCounts dropped;
};
void add_fact(FactListBuilder &lists, const QueryFact &fact);
// Warns once when facts were dropped and sorts the memory facts by key (stable).
void finish_facts(FactListBuilder &lists);

// Whether a fact of that family and key is known to meet no criterion (the caller may drop it).
enum class FactFamily
{
	string,
	number
};
bool is_unmatched_key(const RuleStore *store, FactFamily family, uint32_t key);
void remember_unmatched_key(RuleStore *store, FactFamily family, uint32_t key);

// Logs the one warning of a query whose facts did not fit the lists.
void warn_dropped_facts(uint32_t string_dropped, uint32_t number_dropped, uint32_t memory_dropped);

// The rule index drawn among the candidates, or -1 when no rule holds.
int32_t database_iterate_query_opt(
	RuleStore *store, const QueryFactLists &facts, const QueryFactCounts &counts, double game_time);
// The same over one list of all facts told apart by their context words; every criterion of all
// four memory kinds outside the facts' ranges counts as holding.
int32_t database_iterate_query(RuleStore *store, const QueryFact *facts, uint32_t count, double game_time);

// Operator `operator_number` on (fact side a, criterion value b); false above 7.
bool apply_operator(uint32_t operator_number, double a, double b);

// The generator shared by OPERATOR_RAND and the draw: state × 1664525 + 1013904223, never seeded.
uint32_t advance_generator();
uint32_t generator_state();
void set_generator_state(uint32_t state); // for tests and benchmarks

// Forgets the last query's facts and game time (each new store starts from none).
void reset_last_query();

// Logs the facts of the last query and the criteria of `rule` with their marks.
void dump_rule(const RuleStore *store, int32_t rule);

} // namespace lorekeep
