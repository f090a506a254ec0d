/*
 * Answers a query by finding the rules whose criteria the given facts meet and drawing one of
 * them. `run_query` trims the fact lists, keeps a copy for the dump and asks the rule index first;
 * if that gives -1, the counting pass runs. There each matcher raises the counter of a rule for a
 * criterion that holds, and `counted_candidates` keeps the rules whose counter equals their
 * required count. Both ways end in `finish_candidates` and `draw`. The scratch arrays belong to
 * the file and not to a query, so two queries must not overlap, and counters have to be back at
 * zero before the next one.
 */
#include "rule_query.h"

#include "lorekeep_engine.h"
#include "rule_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lorekeep {
namespace {

// Positions [first, last) in a criteria array sorted by key; equal ends mean that no criterion has
// the key.
struct Range
{
	uint32_t first;
	uint32_t last;
};

// Per-query scratch. A rule's counter is touched only through `count_rule`, which also lists the
// rule the first time, so a query clears and examines only rules that some criterion reached.
uint32_t g_counters[MAX_RULES];
uint32_t g_touched[MAX_RULES];
uint32_t g_touched_count = 0;
uint32_t g_candidates[MAX_RULES];
// The ranges that memory facts reached, by kind. A group of facts adds at most one range to a
// kind, so a kind needs no more room than there are memory facts.
Range g_ranges[MEMORY_KIND_COUNT][MAX_MEMORY_FACTS];
uint32_t g_range_counts[MEMORY_KIND_COUNT];

// The last query, for the rule dump.
QueryFact g_last_facts[MAX_QUERY_FACTS];
// The facts are copied because a dump can come after the query, when the lists of
// `database_iterate_query`, which live on its stack, are gone.
uint32_t g_last_fact_count = 0;
double g_last_game_time = 0.0;

// Starts at 0, so the first number drawn is 1013904223 unless a state was set before.
uint32_t g_generator = 0;

// How the counting pass treats memory criteria whose key no fact of their kind names.
enum class OutsideRanges
{
	// Number kinds are tested as if the fact were 0: "less than 5" holds, "greater than 5" does
	// not. Time differences count as holding.
	judge_number_kinds_on_zero,
	all_hold
};

// The test reads the counter before it is raised, so a rule is listed on its first hit only and
// `g_touched` needs no more than one entry per rule.
inline void count_rule(uint32_t rule)
{
	if (g_counters[rule]++ == 0)
		g_touched[g_touched_count++] = rule;
}

// Needs `data` in ascending key order, which `sort_rules` sets up. With the keys 3, 5, 5, 9, key 5
// gives {1, 3} and key 6 gives the empty range {3, 3}.
template <typename T> Range key_range(const T *data, uint32_t size, uint32_t key)
{
	const T *end = data + size;
	const T *first = std::lower_bound(data, end, key, [](const T &c, uint32_t k) { return c.key < k; });
	const T *last = first;
	while (last != end && last->key == key)
		++last;
	return {static_cast<uint32_t>(first - data), static_cast<uint32_t>(last - data)};
}

// Gives the log's %s a printable text when a hash or rule has no stored one.
const char *text_or_null(const char *text) { return text ? text : "(null)"; }

// Each criterion counts at most once a query: facts of one key (and, for memory, one context)
// given in several context tables reach its criteria together, and a criterion holds when any of
// them meets it. `g_next_same[f]` links a fact to the next one of its group; `g_repeated[f]` marks
// a fact whose group an earlier fact already matched. A query without repeats matches fact by
// fact as before.
uint32_t g_next_same[MAX_MEMORY_FACTS];
// Sized for the memory list, the longest of the three, because every matcher refills both tables
// for its own facts.
bool g_repeated[MAX_MEMORY_FACTS];
// Ends a chain; no position reaches it, as a list has at most 128 facts.
constexpr uint32_t NO_FACT = ~0u;

// Memory facts come sorted by key and form groups by key and context; the others by key alone.
void link_repeats(const QueryFact *facts, uint32_t count, bool memory)
{
	// Sorted facts let the inner loop stop at the first other key. Unsorted lists must be searched
	// to the end, at most 2016 comparisons for 64 facts.
	const bool sorted = memory, same_context = memory;
	for (uint32_t f = 0; f < count; ++f) {
		g_next_same[f] = NO_FACT;
		g_repeated[f] = false;
	}
	for (uint32_t f = 0; f < count; ++f) {
		if (g_repeated[f])
			continue;
		// Tail of the chain being built. For the keys A, B, A, fact 0 links to fact 2 and fact 2
		// is marked as repeated, so the matcher starts from facts 0 and 1 only.
		uint32_t last = f;
		for (uint32_t g = f + 1; g < count; ++g) {
			if (facts[g].key != facts[f].key) {
				if (sorted)
					break;
				continue;
			}
			// The same key in user memory and in faction memory belongs to different criteria
			// kinds, so the facts must not share a chain.
			if (same_context && fact_context(facts[g]) != fact_context(facts[f]))
				continue;
			g_next_same[last] = g;
			g_repeated[g] = true;
			last = g;
		}
	}
}

// Whether any fact of f's group meets the criterion.
template <typename Holds> bool any_fact_holds(const QueryFact *facts, uint32_t f, Holds holds)
{
	// `f` has to be the first fact of its group, since the chain only leads forward. The walk
	// stops at the first fact that holds, so a random criterion draws no further numbers after it.
	for (; f != NO_FACT; f = g_next_same[f]) {
		if (holds(facts[f]))
			return true;
	}
	return false;
}

void match_string_facts(RuleStore *store, const QueryFact *facts, uint32_t count)
{
	ProfileScope scope("query_contexts_STRING");
	const StringCriterion *criteria = store->string_criteria.data();
	// Must run before `any_fact_holds`, which follows the chains left by the latest call.
	link_repeats(facts, count, false);
	for (uint32_t f = 0; f < count; ++f) {
		if (g_repeated[f])
			continue;
		Range range = key_range(criteria, store->string_criteria.size(), facts[f].key);
		if (range.first == range.last) {
			// No string criterion of this store has the key, so `is_unmatched_key` can tell
			// callers that such a fact is not worth sending.
			remember_unmatched_key(store, FactFamily::string, facts[f].key);
			continue;
		}
		for (uint32_t c = range.first; c < range.last; ++c) {
			bool equal = (criteria[c].rule_and_equal & STRING_EQUAL_BIT) != 0;
			auto holds = [&](const QueryFact &fact) {
				// One comparison serves both operators: for a not-equal criterion `equal` is
				// false, so a differing value gives false == false and holds. With facts 1 and 2
				// under one key, "not equal 1" holds through the second.
				return (static_cast<uint32_t>(fact.value) == criteria[c].value) == equal;
			};
			if (any_fact_holds(facts, f, holds))
				count_rule(criteria[c].rule_and_equal & ~STRING_EQUAL_BIT);
		}
	}
}

// Works like `match_string_facts`, but tests each criterion with its own operator, the fact on the
// left and the criterion's value on the right.
void match_number_facts(RuleStore *store, const QueryFact *facts, uint32_t count)
{
	ProfileScope scope("query_contexts_NUMBER");
	const NumberCriterion *criteria = store->number_criteria.data();
	link_repeats(facts, count, false);
	for (uint32_t f = 0; f < count; ++f) {
		if (g_repeated[f])
			continue;
		Range range = key_range(criteria, store->number_criteria.size(), facts[f].key);
		if (range.first == range.last) {
			remember_unmatched_key(store, FactFamily::number, facts[f].key);
			continue;
		}
		for (uint32_t c = range.first; c < range.last; ++c) {
			auto holds = [&](const QueryFact &fact) {
				// Operator and rule are stored as signed 16-bit numbers; going through uint16_t
				// keeps a set top bit from turning into a huge 32-bit number.
				return apply_operator(
					static_cast<uint16_t>(criteria[c].operator_number), fact_number(fact), criteria[c].value);
			};
			if (any_fact_holds(facts, f, holds))
				count_rule(static_cast<uint16_t>(criteria[c].rule));
		}
	}
}

// Time-difference kinds compare the time passed since the fact's value: game time 100 and a fact
// of 70 give 30. Number kinds take the value as it is.
double memory_side(const RuleStore *store, uint32_t kind, double fact_value, double game_time)
{
	return store->is_timediff[kind] ? game_time - fact_value : fact_value;
}

void match_memory_facts(RuleStore *store, const QueryFact *facts, uint32_t count, double game_time)
{
	ProfileScope scope("memory_context");
	link_repeats(facts, count, true);
	for (uint32_t f = 0; f < count; ++f) {
		if (g_repeated[f])
			continue;
		// A context other than faction memory is read as user memory here.
		uint32_t first_kind =
			fact_context(facts[f]) == CONTEXT_FACTION_MEMORY ? MemoryFactionNumber : MemoryUserNumber;
		// The number kind and the time-difference kind of one memory lie next to each other, so a
		// fact is tried against both.
		for (uint32_t kind = first_kind; kind < first_kind + 2; ++kind) {
			const auto &criteria = store->memory_criteria[kind];
			Range range = key_range(criteria.data(), criteria.size(), facts[f].key);
			if (range.first == range.last)
				continue;
			// Recorded whether or not a criterion in it holds. Otherwise `match_outside_ranges`
			// would visit these criteria again and could count one that the fact had just failed.
			g_ranges[kind][g_range_counts[kind]++] = range;
			for (uint32_t c = range.first; c < range.last; ++c) {
				auto holds = [&](const QueryFact &fact) {
					return apply_operator(criteria[c].operator_number,
						memory_side(store, kind, fact_number(fact), game_time), criteria[c].value);
				};
				if (any_fact_holds(facts, f, holds))
					count_rule(criteria[c].rule);
			}
		}
	}
}

// Visits the gaps between the recorded ranges. With 10 criteria and the ranges [2, 4) and [7, 8),
// it visits 0 to 1, 4 to 6 and 8 to 9. This relies on ascending ranges, which follow from memory
// facts sorted by key.
void match_outside_ranges(const RuleStore *store, uint32_t kind, bool judge_on_zero)
{
	const auto &criteria = store->memory_criteria[kind];
	auto visit = [&](uint32_t first, uint32_t last) {
		for (uint32_t c = first; c < last; ++c) {
			// A random criterion judged on 0 cannot hold, as its draw is never below 0, but it
			// still advances the generator.
			if (!judge_on_zero || apply_operator(criteria[c].operator_number, 0.0, criteria[c].value)) {
				count_rule(criteria[c].rule);
			}
		}
	};
	uint32_t next = 0;
	for (uint32_t r = 0; r < g_range_counts[kind]; ++r) {
		const Range &range = g_ranges[kind][r];
		if (range.first > next)
			visit(next, range.first);
		// The maximum keeps `next` from moving back, so no criterion is visited twice even if a
		// range repeats.
		next = std::max(next, range.last);
	}
	// The rest after the last range; if no fact reached this kind, that is the whole array.
	visit(next, criteria.size());
}

// Must follow `match_memory_facts`, which fills the ranges. The order of the kinds is also the
// order in which random criteria draw, so changing it changes results.
void match_memory_not_in_context(const RuleStore *store, OutsideRanges rule)
{
	ProfileScope scope("memory_not_in_context");
	bool judge = rule == OutsideRanges::judge_number_kinds_on_zero;
	match_outside_ranges(store, MemoryFactionNumber, judge);
	match_outside_ranges(store, MemoryUserNumber, judge);
	match_outside_ranges(store, MemoryFactionTimediff, false);
	match_outside_ranges(store, MemoryUserTimediff, false);
}

// The candidates the counting pass found (any order); clears the counters it used.
uint32_t counted_candidates(const RuleStore *store)
{
	uint32_t count = 0;
	const uint32_t *required = store->required_counts.data();
	for (uint32_t t = 0; t < g_touched_count; ++t) {
		uint32_t rule = g_touched[t];
		// Equality is enough because a criterion counts at most once. A rule that lost a criterion
		// when it was added still requires the full number and so falls short.
		if (g_counters[rule] == required[rule])
			g_candidates[count++] = rule;
		// Cleared for candidates and failures alike; a leftover count would let the next query
		// match a rule too early or miss it.
		g_counters[rule] = 0;
	}
	g_touched_count = 0;
	return count;
}

// Keeps the first 64 candidates in rule order, as a walk over the rules in ascending order that
// stops at the 64th would find them, with that walk's messages.
uint32_t finish_candidates(const RuleStore *store, uint32_t count)
{
	ProfileScope scope("match_criteria");
	// Taken before the count is cut. Exactly 64 candidates also count as capped, since the walk
	// described above stops on finding the 64th.
	bool capped = count >= MAX_CANDIDATES;
	if (count > MAX_CANDIDATES) {
		// Moves the 64 lowest rule numbers to the front without sorting the rest.
		std::nth_element(g_candidates, g_candidates + MAX_CANDIDATES, g_candidates + count);
		count = MAX_CANDIDATES;
	}
	// The draw picks by position, so the order must not depend on whether the index or the
	// counting pass found the candidates.
	std::sort(g_candidates, g_candidates + count);
	if (store->debug_level == 2) {
		const uint32_t *required = store->required_counts.data();
		for (uint32_t i = 0; i < count; ++i) {
			if (i == 0) {
				log_info(LOG_SYSTEM,
					"=====================  ITERATE QUERY ============================================");
			}
			int32_t rule = static_cast<int32_t>(g_candidates[i]);
			log_info(LOG_SYSTEM, "Suitable rule [%d] found: `%.128s`  criteria: %d", rule,
				text_or_null(rule_name(rule)), static_cast<int>(required[rule]));
		}
	}
	if (capped)
		log_info(LOG_SYSTEM, "ERROR: Max number of rules hit!");
	return count;
}

int32_t draw(const RuleStore *store, uint32_t candidate_count)
{
	// Returns before the generator advances, so a query without candidates leaves later draws
	// unchanged.
	if (candidate_count == 0)
		return -1;
	uint32_t state = advance_generator();
	// Scales the 32-bit state to a position below the count. State 1013904223 with 10 candidates
	// gives 2.36 and so position 2; even the highest state stays below 10.
	auto position = static_cast<uint32_t>(std::floor(double(state) * double(candidate_count) / 4294967296.0));
	int32_t rule = static_cast<int32_t>(g_candidates[position]);
	if (store->debug_level != 0) {
		log_info(LOG_SYSTEM, "%s", "");
		log_info(LOG_SYSTEM, "Returning rule [%d]: `%.128s`", rule, text_or_null(rule_name(rule)));
		if (store->debug_level == 2)
			dump_rule(store, rule);
	}
	return rule;
}

// Needs counts that are already clamped, because `g_last_facts` has room for exactly three full
// lists.
void remember_query(const QueryFactLists &facts, const QueryFactCounts &counts, double game_time)
{
	QueryFact *out = g_last_facts;
	out = std::copy(facts.string_facts, facts.string_facts + counts.string_count, out);
	out = std::copy(facts.number_facts, facts.number_facts + counts.number_count, out);
	out = std::copy(facts.memory_facts, facts.memory_facts + counts.memory_count, out);
	g_last_fact_count = static_cast<uint32_t>(out - g_last_facts);
	g_last_game_time = game_time;
}

// Cuts from the end of a list: of 70 string facts the first 64 stay and 6 are reported. Counts
// from `database_iterate_query` already fit, so they cause no second warning.
QueryFactCounts clamp_counts(QueryFactCounts counts)
{
	uint32_t s = counts.string_count > MAX_STRING_FACTS ? counts.string_count - MAX_STRING_FACTS : 0;
	uint32_t n = counts.number_count > MAX_NUMBER_FACTS ? counts.number_count - MAX_NUMBER_FACTS : 0;
	uint32_t m = counts.memory_count > MAX_MEMORY_FACTS ? counts.memory_count - MAX_MEMORY_FACTS : 0;
	if (s || n || m)
		warn_dropped_facts(s, n, m);
	return {counts.string_count - s, counts.number_count - n, counts.memory_count - m};
}

int32_t run_query(RuleStore *store, const QueryFactLists &facts, QueryFactCounts counts, double game_time,
	const char *scope_name, OutsideRanges outside)
{
	counts = clamp_counts(counts);
	remember_query(facts, counts, game_time);
	ProfileScope scope(scope_name);
	// The index is asked only when absent number memories are judged on 0. The other entry point
	// counts them as holding and goes straight to the counting pass.
	int32_t indexed = outside == OutsideRanges::judge_number_kinds_on_zero
		? indexed_candidates(store, facts, counts, game_time, g_candidates)
		: -1;
	if (indexed >= 0)
		return draw(store, finish_candidates(store, static_cast<uint32_t>(indexed)));
	// `match_memory_facts` appends to the ranges, so those of the previous query must be dropped
	// first.
	std::fill(g_range_counts, g_range_counts + MEMORY_KIND_COUNT, 0u);
	match_string_facts(store, facts.string_facts, counts.string_count);
	match_number_facts(store, facts.number_facts, counts.number_count);
	match_memory_facts(store, facts.memory_facts, counts.memory_count, game_time);
	match_memory_not_in_context(store, outside);
	return draw(store, finish_candidates(store, counted_candidates(store)));
}

// ---- rule dump ----

void dump_facts()
{
	for (uint32_t i = 0; i < g_last_fact_count; ++i) {
		const QueryFact &fact = g_last_facts[i];
		const char *context = context_name(fact_context(fact));
		const char *key = text_or_null(interned_text(fact.key));
		// The low bit of the context word tells whether the value is a text hash or the bits of a
		// double.
		if (fact.context_word & CONTEXT_WORD_STRING_BIT) {
			const char *value = text_or_null(interned_text(static_cast<uint32_t>(fact.value)));
			log_info(LOG_SYSTEM, "[%s] `%.128s` `%.128s`", context, key, value);
		} else {
			log_info(LOG_SYSTEM, "[%s] `%.128s` `%f`", context, key, fact_number(fact));
		}
	}
}

// Keeps memory facts out, since string and number criteria are not matched against them.
bool is_plain_fact(const QueryFact &fact, bool string)
{
	return !is_memory_context(fact_context(fact)) &&
		((fact.context_word & CONTEXT_WORD_STRING_BIT) != 0) == string;
}

void dump_string_criteria(const RuleStore *store, uint32_t rule)
{
	// Criteria are sorted by key and not by rule, so finding those of one rule takes a walk over
	// the whole array.
	for (const StringCriterion &c : store->string_criteria) {
		if ((c.rule_and_equal & ~STRING_EQUAL_BIT) != rule)
			continue;
		bool seen = false;
		for (uint32_t i = 0; i < g_last_fact_count; ++i) {
			const QueryFact &fact = g_last_facts[i];
			if (is_plain_fact(fact, true) && fact.key == c.key &&
				static_cast<uint32_t>(fact.value) == c.value)
				seen = true;
		}
		bool equal = (c.rule_and_equal & STRING_EQUAL_BIT) != 0;
		log_info(LOG_SYSTEM, "[%s] String: `%.128s` %s `%.128s`.", seen ? "X" : " ",
			text_or_null(interned_text(c.key)), equal ? "EQ" : "NOT_EQUAL",
			text_or_null(interned_text(c.value)));
	}
}

void dump_number_criteria(const RuleStore *store, uint32_t rule)
{
	for (const NumberCriterion &c : store->number_criteria) {
		if (static_cast<uint16_t>(c.rule) != rule)
			continue;
		bool holds = false;
		for (uint32_t i = 0; i < g_last_fact_count; ++i) {
			const QueryFact &fact = g_last_facts[i];
			// Repeats the query's own test on the remembered facts; one fact that holds is enough
			// for the mark.
			if (is_plain_fact(fact, false) && fact.key == c.key &&
				apply_operator(static_cast<uint16_t>(c.operator_number), fact_number(fact), c.value)) {
				holds = true;
			}
		}
		log_info(LOG_SYSTEM, "[%s] Number: `%.128s` %s `%f`.", holds ? "X" : " ",
			text_or_null(interned_text(c.key)), operator_name(static_cast<uint16_t>(c.operator_number)),
			c.value);
	}
}

void dump_memory_criteria(const RuleStore *store, uint32_t rule)
{
	for (uint32_t kind = 0; kind < MEMORY_KIND_COUNT; ++kind) {
		for (const MemoryCriterion &c : store->memory_criteria[kind]) {
			if (c.rule != rule)
				continue;
			bool holds = true; // the last memory number fact of the key decides
			for (uint32_t i = 0; i < g_last_fact_count; ++i) {
				const QueryFact &fact = g_last_facts[i];
				if (!is_memory_context(fact_context(fact)) || (fact.context_word & CONTEXT_WORD_STRING_BIT) ||
					fact.key != c.key) {
					continue;
				}
				// Uses the game time saved with the facts, so a time difference comes out as it
				// did in the query.
				holds = apply_operator(c.operator_number,
					memory_side(store, kind, fact_number(fact), g_last_game_time), c.value);
			}
			log_info(LOG_SYSTEM, "[%s] Memory: `%.128s` %s `%f`.", holds ? "X" : " ",
				text_or_null(interned_text(c.key)), operator_name(c.operator_number), c.value);
		}
	}
}

} // namespace

QueryFact number_fact(uint32_t key, double value, uint32_t context)
{
	QueryFact fact = {key, 0, context * 2};
	// Copies the bits, as a plain assignment would convert the number to an integer and lose its
	// fraction.
	std::memcpy(&fact.value, &value, sizeof(value));
	return fact;
}

QueryFact string_fact(uint32_t key, uint32_t value_hash, uint32_t context)
{
	// Context 3 gives the word 7 here and 6 in `number_fact`; `fact_context` shifts either back to
	// 3.
	return {key, value_hash, context * 2 + CONTEXT_WORD_STRING_BIT};
}

double fact_number(const QueryFact &fact)
{
	double value;
	std::memcpy(&value, &fact.value, sizeof(value));
	return value;
}

uint32_t fact_context(const QueryFact &fact) { return fact.context_word >> 1; }

bool is_memory_context(uint32_t context)
{
	return context == CONTEXT_USER_MEMORY || context == CONTEXT_FACTION_MEMORY;
}

bool is_unmatched_key(const RuleStore *store, FactFamily family, uint32_t key)
{
	return key_list_contains(
		family == FactFamily::string ? store->unmatched_string_keys : store->unmatched_number_keys, key);
}

// String and number keys have separate lists, because a key unknown to one family may still have
// criteria in the other.
void remember_unmatched_key(RuleStore *store, FactFamily family, uint32_t key)
{
	key_list_add(
		family == FactFamily::string ? store->unmatched_string_keys : store->unmatched_number_keys, key);
}

void warn_dropped_facts(uint32_t string_dropped, uint32_t number_dropped, uint32_t memory_dropped)
{
	log_warning(LOG_SYSTEM, "Query holds too many facts; dropped %u string, %u number and %u memory facts.",
		string_dropped, number_dropped, memory_dropped);
}

// NaN makes "equal" and "not" hold and every other comparison fail, so "not equal" is the exact
// opposite of "equal". "Not" looks at the fact side alone and holds for 0.
bool apply_operator(uint32_t operator_number, double a, double b)
{
	switch (operator_number) {
	case OPERATOR_EQUAL: return a == b || std::isnan(a) || std::isnan(b);
	case OPERATOR_LT: return a < b;
	case OPERATOR_GT: return a > b;
	case OPERATOR_NOT: return a == 0.0 || std::isnan(a);
	case OPERATOR_LTEQ: return a <= b;
	case OPERATOR_GTEQ: return a >= b;
	case OPERATOR_NOT_EQUAL: return !std::isnan(a) && !std::isnan(b) && a != b;
	// Scales the draw to between 0 and 1 and compares it with the fact, not with the criterion's
	// value: a fact of 0.25 holds about one time in four. Each evaluation advances the shared
	// generator.
	case OPERATOR_RAND: return static_cast<float>(advance_generator()) * 2.3283064365386963e-10f < a;
	default: return false;
	}
}

uint32_t advance_generator()
{
	// Unsigned arithmetic wraps at 32 bits, which keeps the state in range.
	g_generator = g_generator * 1664525u + 1013904223u;
	return g_generator;
}

uint32_t generator_state() { return g_generator; }
// Setting a state read earlier with `generator_state` makes the following draws repeat.
void set_generator_state(uint32_t state) { g_generator = state; }

// The caller must pass memory facts sorted by key; grouping and the recorded ranges depend on it.
// String and number facts may come in any order.
int32_t database_iterate_query_opt(
	RuleStore *store, const QueryFactLists &facts, const QueryFactCounts &counts, double game_time)
{
	return run_query(store, facts, counts, game_time, "database_iterate_query_opt",
		OutsideRanges::judge_number_kinds_on_zero);
}

int32_t database_iterate_query(RuleStore *store, const QueryFact *facts, uint32_t count, double game_time)
{
	QueryFact string_facts[MAX_STRING_FACTS], number_facts[MAX_NUMBER_FACTS], memory_facts[MAX_MEMORY_FACTS];
	FactListBuilder lists = {string_facts, number_facts, memory_facts, {0, 0, 0}, {0, 0, 0}};
	for (uint32_t i = 0; i < count; ++i)
		add_fact(lists, facts[i]);
	// Has to come before the query, as it puts the memory facts into the key order that matching
	// needs.
	finish_facts(lists);
	return run_query(store, {string_facts, number_facts, memory_facts}, lists.counts, game_time,
		"database_iterate_query", OutsideRanges::all_hold);
}

void add_fact(FactListBuilder &lists, const QueryFact &fact)
{
	// A full list keeps the facts it has and only counts the newcomer as dropped.
	auto file = [](QueryFact *list, uint32_t room, uint32_t &count, uint32_t &dropped, const QueryFact &f) {
		if (count < room)
			list[count++] = f;
		else
			++dropped;
	};
	// Tested before the string bit, so a text fact from a memory context also goes to the memory
	// list.
	if (is_memory_context(fact_context(fact))) {
		file(lists.memory_facts, MAX_MEMORY_FACTS, lists.counts.memory_count, lists.dropped.memory_count,
			fact);
	} else if (fact.context_word & CONTEXT_WORD_STRING_BIT) {
		file(lists.string_facts, MAX_STRING_FACTS, lists.counts.string_count, lists.dropped.string_count,
			fact);
	} else {
		file(lists.number_facts, MAX_NUMBER_FACTS, lists.counts.number_count, lists.dropped.number_count,
			fact);
	}
}

void finish_facts(FactListBuilder &lists)
{
	const QueryFactCounts &dropped = lists.dropped;
	if (dropped.string_count || dropped.number_count || dropped.memory_count) {
		warn_dropped_facts(dropped.string_count, dropped.number_count, dropped.memory_count);
	}
	// A stable sort keeps facts of one key in the order they were added, so the last one given
	// stays last, which the memory part of the dump relies on.
	std::stable_sort(lists.memory_facts, lists.memory_facts + lists.counts.memory_count,
		[](const QueryFact &a, const QueryFact &b) { return a.key < b.key; });
}

void reset_last_query()
{
	// The entries can stay, since readers stop at the count.
	g_last_fact_count = 0;
	g_last_game_time = 0.0;
}

void dump_rule(const RuleStore *store, int32_t rule)
{
	// Lets the -1 of a query without a result be passed straight in.
	if (rule < 0)
		return;
	log_info(LOG_SYSTEM, "%s", "");
	log_info(LOG_SYSTEM, "QueryContexts  [gametime: `%f`]:", g_last_game_time);
	dump_facts();
	log_info(LOG_SYSTEM, "%s", "");
	log_info(LOG_SYSTEM, "Rule Critera:");
	dump_string_criteria(store, static_cast<uint32_t>(rule));
	dump_number_criteria(store, static_cast<uint32_t>(rule));
	dump_memory_criteria(store, static_cast<uint32_t>(rule));
	log_info(LOG_SYSTEM, "%s", "");
}

} // namespace lorekeep
