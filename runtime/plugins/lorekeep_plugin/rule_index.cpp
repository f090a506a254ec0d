/*
 * Builds a lookup index over a store's rules and uses it to collect the rules whose criteria all
 * hold for a query. Each rule that can match is filed under one gate, its first criterion after
 * ranking: a string key with its value, a string key or a number key. Rules with memory criteria
 * alone stay ungated. Once build_rule_index has succeeded, a query files its facts by key id,
 * visits just the runs of rules its facts open plus the ungated rules, and empties the key slots
 * again. A result of -1 means the index gave no answer.
 */
#include "rule_index.h"

#include "rule_query.h"
#include "rule_store.h"

#include <algorithm>

namespace lorekeep {
namespace {

// Flags kept in the `count` field of key_ids: a key named by both string and number criteria holds
// 3, one named by memory criteria alone 0.
constexpr uint32_t KEY_NAMED_STRING = 1;
constexpr uint32_t KEY_NAMED_NUMBER = 2;
enum : uint32_t
{
	FACT_STRING,
	FACT_NUMBER,
	FACT_FACTION,
	FACT_USER
};

// Key in the high half, value hash in the low: key 2 with value 3 gives 0x200000003, so one lookup
// tests both.
uint64_t equal_gate(uint32_t key, uint32_t value) { return uint64_t(key) << 32 | value; }

// ---- building ----

bool has_random_criteria(const RuleStore *store)
{
	for (const NumberCriterion &c : store->number_criteria) {
		if (c.operator_number == OPERATOR_RAND)
			return true;
	}
	for (const auto &kind : store->memory_criteria) {
		for (const MemoryCriterion &c : kind) {
			if (c.operator_number == OPERATOR_RAND)
				return true;
		}
	}
	return false;
}

// Gives every key any criterion names a dense id, noting which families name it.
bool assign_key_ids(const RuleStore *store, RuleIndex &index)
{
	uint32_t total = store->string_criteria.size() + store->number_criteria.size();
	for (const auto &kind : store->memory_criteria)
		total += kind.size();
	if (!table_reset(index.key_ids, total) || !index.key_hashes.resize(0))
		return false;
	auto name = [&](uint32_t key, uint32_t flags) {
		uint32_t slot = table_slot(index.key_ids, key);
		// The id is taken before the push, so it equals the key's position in key_hashes; later
		// criteria with the same key only add flags.
		if (index.key_ids.first[slot] == EMPTY_SLOT) {
			index.key_ids.first[slot] = index.key_hashes.size();
			index.key_ids.count[slot] = 0;
			if (!index.key_hashes.push_back(key))
				return false;
		}
		index.key_ids.count[slot] |= flags;
		return true;
	};
	for (const StringCriterion &c : store->string_criteria) {
		if (!name(c.key, KEY_NAMED_STRING))
			return false;
	}
	for (const NumberCriterion &c : store->number_criteria) {
		if (!name(c.key, KEY_NAMED_NUMBER))
			return false;
	}
	for (const auto &kind : store->memory_criteria) {
		for (const MemoryCriterion &c : kind) {
			if (!name(c.key, 0))
				return false;
		}
	}
	if (!index.key_facts.resize(index.key_hashes.size()))
		return false;
	// All slots start null, the state that set_fact relies on and clear_key_facts restores after a
	// query.
	std::fill(index.key_facts.begin(), index.key_facts.end(), KeyFacts{{nullptr, nullptr, nullptr, nullptr}});
	return true;
}

uint32_t key_id(const RuleIndex &index, uint32_t key)
{
	return index.key_ids.first[table_find(index.key_ids, key)];
}

// String-equal criteria first, then other string criteria, number criteria, memory criteria.
uint32_t rank(const IndexedCriterion &c)
{
	// gate_of switches on these ranks. A rule with a number, an equal string and a memory
	// criterion is checked in the order equal string, number, memory.
	if (c.family == FAMILY_STRING)
		return c.equal ? 0 : 1;
	return c.family == FAMILY_NUMBER ? 2 : 3;
}

IndexedCriterion indexed(uint32_t id, uint8_t family, uint32_t operator_number, double value)
{
	IndexedCriterion out = {};
	out.key_id = id;
	out.family = family;
	out.operator_number = static_cast<uint8_t>(operator_number);
	out.value = value;
	return out;
}

IndexedCriterion indexed_string(uint32_t id, const StringCriterion &c)
{
	IndexedCriterion out = {};
	out.key_id = id;
	out.family = FAMILY_STRING;
	out.equal = (c.rule_and_equal & STRING_EQUAL_BIT) ? 1 : 0;
	out.value_hash = c.value;
	return out;
}

// Every criterion grouped by rule (`offsets` has one more entry than there are rules), each
// rule's criteria ranked so that a check meets the likeliest failure first.
struct Grouped
{
	plugins::PluginArray<IndexedCriterion> criteria;
	plugins::PluginArray<uint32_t> offsets;
	explicit Grouped(plugins::PluginAllocator *allocator) : criteria(allocator), offsets(allocator) {}
};

bool group_criteria(const RuleStore *store, const RuleIndex &index, Grouped &grouped)
{
	uint32_t rules = store->required_counts.size();
	if (!grouped.offsets.resize(rules + 1))
		return false;
	std::fill(grouped.offsets.begin(), grouped.offsets.end(), 0u);
	// Counts go one place to the right, so the running sum below turns counts 2, 0, 3 into offsets
	// 0, 2, 2, 5. Rule 2 then owns positions 2 to 4.
	auto count = [&](uint32_t rule) { ++grouped.offsets[rule + 1]; };
	for (const StringCriterion &c : store->string_criteria)
		count(c.rule_and_equal & ~STRING_EQUAL_BIT);
	for (const NumberCriterion &c : store->number_criteria)
		count(static_cast<uint16_t>(c.rule));
	for (const auto &kind : store->memory_criteria) {
		for (const MemoryCriterion &c : kind)
			count(c.rule);
	}
	for (uint32_t r = 0; r < rules; ++r)
		grouped.offsets[r + 1] += grouped.offsets[r];
	if (!grouped.criteria.resize(grouped.offsets[rules]))
		return false;
	// Fill through a cursor per rule (each offset moves to its rule's end), then shift back.
	auto put = [&](uint32_t rule, const IndexedCriterion &c) {
		grouped.criteria[grouped.offsets[rule]++] = c;
	};
	for (const StringCriterion &c : store->string_criteria) {
		put(c.rule_and_equal & ~STRING_EQUAL_BIT, indexed_string(key_id(index, c.key), c));
	}
	for (const NumberCriterion &c : store->number_criteria) {
		put(static_cast<uint16_t>(c.rule),
			indexed(key_id(index, c.key), FAMILY_NUMBER, static_cast<uint16_t>(c.operator_number), c.value));
	}
	for (uint32_t kind = 0; kind < MEMORY_KIND_COUNT; ++kind) {
		for (const MemoryCriterion &c : store->memory_criteria[kind]) {
			put(c.rule,
				indexed(key_id(index, c.key), static_cast<uint8_t>(FAMILY_MEMORY + kind), c.operator_number,
					c.value));
		}
	}
	// Filling moved offsets 0, 2, 2, 5 to 2, 2, 5, 5; shifting from the top down and setting the
	// first to 0 restores them. Going upwards would copy one value over all the others.
	for (uint32_t r = rules; r > 0; --r)
		grouped.offsets[r] = grouped.offsets[r - 1];
	grouped.offsets[0] = 0;
	for (uint32_t r = 0; r < rules; ++r) {
		std::stable_sort(grouped.criteria.data() + grouped.offsets[r],
			grouped.criteria.data() + grouped.offsets[r + 1],
			[](const IndexedCriterion &a, const IndexedCriterion &b) { return rank(a) < rank(b); });
	}
	return true;
}

enum GateKind : uint32_t
{
	GATE_EQUAL,
	GATE_STRING,
	GATE_NUMBER,
	GATE_NONE
};

struct Gate
{
	uint32_t kind;
	uint32_t next_family; // family of the first criterion checked after the gate: keeps runs predictable
	uint64_t key;
	uint32_t rule;
};

// The gate is the rule's first criterion (criteria are ranked), when it needs a fact.
Gate gate_of(const RuleIndex &index, const Grouped &grouped, uint32_t rule)
{
	// Needs at least one criterion, which collect_gates has checked; c[1] is read only when a
	// second one exists.
	const IndexedCriterion *c = grouped.criteria.data() + grouped.offsets[rule];
	uint32_t stored = grouped.offsets[rule + 1] - grouped.offsets[rule];
	uint32_t key = index.key_hashes[c->key_id];
	switch (rank(*c)) {
	case 0: return {GATE_EQUAL, stored > 1 ? c[1].family : 0u, equal_gate(key, c->value_hash), rule};
	case 1: return {GATE_STRING, c->family, key, rule};
	case 2: return {GATE_NUMBER, c->family, key, rule};
	default: return {GATE_NONE, c->family, 0, rule};
	}
}

bool collect_gates(
	const RuleStore *store, const RuleIndex &index, const Grouped &grouped, plugins::PluginArray<Gate> &gates)
{
	uint32_t rules = store->required_counts.size();
	for (uint32_t r = 0; r < rules; ++r) {
		// Besides rules with no criteria, this drops a rule whose stored count differs from its
		// required count, such as 3 stored of 4 required.
		uint32_t stored = grouped.offsets[r + 1] - grouped.offsets[r];
		if (stored == 0 || stored != store->required_counts[r])
			continue; // can never match
		if (!gates.push_back(gate_of(index, grouped, r)))
			return false;
	}
	// Sorting brings equal gates together as runs and puts ungated rules last, as GATE_NONE is the
	// highest kind; the rule number settles ties.
	std::sort(gates.begin(), gates.end(), [](const Gate &a, const Gate &b) {
		if (a.kind != b.kind)
			return a.kind < b.kind;
		if (a.key != b.key)
			return a.key < b.key;
		return a.next_family != b.next_family ? a.next_family < b.next_family : a.rule < b.rule;
	});
	return true;
}

// Lays the rules out run by run (sorted gates), with their criteria, and fills the gate tables.
bool lay_out(RuleIndex &index, const Grouped &grouped, const plugins::PluginArray<Gate> &gates)
{
	// Counts the distinct keys of each gate kind to size its table. Ungated rules have no table,
	// so GATE_NONE must not index these arrays.
	uint32_t distinct[GATE_NONE] = {};
	for (uint32_t i = 0; i < gates.size(); ++i) {
		bool starts_run = i == 0 || gates[i].kind != gates[i - 1].kind || gates[i].key != gates[i - 1].key;
		if (gates[i].kind != GATE_NONE && starts_run)
			++distinct[gates[i].kind];
	}
	KeyTable *tables[GATE_NONE] = {&index.equal_gates, &index.string_gates, &index.number_gates};
	for (uint32_t kind = 0; kind < GATE_NONE; ++kind) {
		if (!table_reset(*tables[kind], distinct[kind]))
			return false;
	}
	if (!index.rules.resize(0) || !index.criteria.resize(0))
		return false;
	if (!index.rules.set_capacity(gates.size()) || !index.criteria.set_capacity(grouped.criteria.size()))
		return false;
	// Equals the final number of rules, so a query's loop over ungated rules is empty unless a
	// GATE_NONE run lowers it below.
	index.ungated_first = gates.size();
	for (uint32_t i = 0; i < gates.size();) {
		uint32_t end = i;
		while (end < gates.size() && gates[end].kind == gates[i].kind && gates[end].key == gates[i].key)
			++end;
		if (gates[i].kind == GATE_NONE) {
			index.ungated_first = index.rules.size();
		} else {
			// A slot holds where the run starts and how long it is: two rules on one equal gate,
			// one on a string gate and one ungated give first 0 with count 2, first 2 with count
			// 1, and ungated_first 3.
			uint32_t slot = table_slot(*tables[gates[i].kind], gates[i].key);
			tables[gates[i].kind]->first[slot] = index.rules.size();
			tables[gates[i].kind]->count[slot] = end - i;
		}
		for (uint32_t j = i; j < end; ++j) {
			uint32_t rule = gates[j].rule;
			const IndexedCriterion *first = grouped.criteria.data() + grouped.offsets[rule];
			const IndexedCriterion *last = grouped.criteria.data() + grouped.offsets[rule + 1];
			IndexedRule laid = {rule, index.criteria.size(), 0};
			index.criteria.insert(index.criteria.size(), first, last); // room was set above
			laid.last = index.criteria.size();
			index.rules.push_back(laid);
		}
		i = end;
	}
	return true;
}

// False when a random criterion exists or an array or table can't be sized; the index may then be
// half built, and build_rule_index releases it.
bool build(RuleStore *store)
{
	RuleIndex &index = store->index;
	if (has_random_criteria(store) || !assign_key_ids(store, index))
		return false;
	Grouped grouped(&store->allocator);
	plugins::PluginArray<Gate> gates(&store->allocator);
	return group_criteria(store, index, grouped) && collect_gates(store, index, grouped, gates) &&
		lay_out(index, grouped, gates);
}

// ---- querying ----

// Key ids whose facts the running query set, to empty them afterwards.
uint32_t g_set_ids[MAX_QUERY_FACTS];
// Shared by the indexes of all stores, so a query must clear it before returning and two queries
// must not overlap.
uint32_t g_set_count = 0;

void clear_key_facts(RuleIndex &index)
{
	for (uint32_t i = 0; i < g_set_count; ++i)
		index.key_facts[g_set_ids[i]] = KeyFacts{{nullptr, nullptr, nullptr, nullptr}};
	g_set_count = 0;
}

// Files a fact under its key id; false for a second fact of one key and family.
bool set_fact(RuleIndex &index, uint32_t id, uint32_t which, const QueryFact *fact)
{
	KeyFacts &facts = index.key_facts[id];
	if (facts.fact[which])
		return false;
	// An id is noted only with its first fact, so a key with both a string and a number fact takes
	// one entry, and there are never more entries than facts filed.
	if (!facts.fact[0] && !facts.fact[1] && !facts.fact[2] && !facts.fact[3])
		g_set_ids[g_set_count++] = id;
	facts.fact[which] = fact;
	return true;
}

// Files the facts that criteria can see; records unmatched keys as the counting pass does.
// False when two facts of one family share a key.
bool load_facts(RuleStore *store, const QueryFactLists &facts, const QueryFactCounts &counts)
{
	RuleIndex &index = store->index;
	struct Family
	{
		const QueryFact *facts;
		uint32_t count;
		uint32_t named_flag;
		FactFamily family;
		uint32_t which;
	} families[] = {
		{facts.string_facts, counts.string_count, KEY_NAMED_STRING, FactFamily::string, FACT_STRING},
		{facts.number_facts, counts.number_count, KEY_NAMED_NUMBER, FactFamily::number, FACT_NUMBER}};
	for (const Family &f : families) {
		for (uint32_t i = 0; i < f.count; ++i) {
			uint32_t slot = table_find(index.key_ids, f.facts[i].key);
			// A key named only by other families counts as unmatched too: a string fact is
			// recorded here if just number criteria name its key. read_fact asks about recorded
			// keys to leave them out of later queries.
			if (slot == EMPTY_SLOT || !(index.key_ids.count[slot] & f.named_flag)) {
				remember_unmatched_key(store, f.family, f.facts[i].key);
				continue;
			}
			if (!set_fact(index, index.key_ids.first[slot], f.which, &f.facts[i]))
				return false;
		}
	}
	for (uint32_t i = 0; i < counts.memory_count; ++i) {
		const QueryFact &fact = facts.memory_facts[i];
		uint32_t context = fact_context(fact);
		// Any other context makes the whole load fail, since a memory fact fits only the faction
		// or the user slot. Unnamed memory keys are passed over below without being recorded.
		if (context != CONTEXT_FACTION_MEMORY && context != CONTEXT_USER_MEMORY)
			return false;
		uint32_t slot = table_find(index.key_ids, fact.key);
		if (slot == EMPTY_SLOT)
			continue;
		if (!set_fact(index, index.key_ids.first[slot],
				context == CONTEXT_FACTION_MEMORY ? FACT_FACTION : FACT_USER, &fact)) {
			return false;
		}
	}
	return true;
}

inline bool criterion_holds(const KeyFacts *key_facts, const IndexedCriterion &c, double game_time)
{
	const KeyFacts &facts = key_facts[c.key_id];
	switch (c.family) {
	case FAMILY_STRING: {
		// Without a fact the criterion fails, even one for inequality. With one, both sides must
		// agree: different hashes and `equal` 0 give false == false, which holds.
		const QueryFact *fact = facts.fact[FACT_STRING];
		return fact && ((static_cast<uint32_t>(fact->value) == c.value_hash) == (c.equal != 0));
	}
	case FAMILY_NUMBER: {
		const QueryFact *fact = facts.fact[FACT_NUMBER];
		return fact && apply_operator(c.operator_number, fact_number(*fact), c.value);
	}
	case FAMILY_MEMORY + MemoryFactionNumber:
	case FAMILY_MEMORY + MemoryUserNumber: {
		// A missing memory number counts as 0.0 and is still compared.
		const QueryFact *fact =
			facts.fact[c.family == FAMILY_MEMORY + MemoryFactionNumber ? FACT_FACTION : FACT_USER];
		return apply_operator(c.operator_number, fact ? fact_number(*fact) : 0.0, c.value);
	}
	default: { // time differences hold without a fact
		const QueryFact *fact =
			facts.fact[c.family == FAMILY_MEMORY + MemoryFactionTimediff ? FACT_FACTION : FACT_USER];
		return !fact || apply_operator(c.operator_number, game_time - fact_number(*fact), c.value);
	}
	}
}

// `skip` leading criteria are known to hold.
inline bool rule_holds(const RuleIndex &index, const IndexedRule &rule, double game_time, uint32_t skip)
{
	const KeyFacts *key_facts = index.key_facts.data();
	const IndexedCriterion *c = index.criteria.data() + rule.first + skip;
	const IndexedCriterion *last = index.criteria.data() + rule.last;
	for (; c < last; ++c) {
		if (!criterion_holds(key_facts, *c, game_time))
			return false;
	}
	return true;
}

inline uint32_t check_run(const RuleIndex &index, const KeyTable &table, uint64_t key, uint32_t skip,
	double game_time, uint32_t *candidates, uint32_t count)
{
	uint32_t slot = table_find(table, key);
	if (slot == EMPTY_SLOT)
		return count;
	const IndexedRule *rule = index.rules.data() + table.first[slot];
	const IndexedRule *last = rule + table.count[slot];
	for (; rule != last; ++rule) {
		if (rule_holds(index, *rule, game_time, skip))
			candidates[count++] = rule->rule;
	}
	return count;
}

} // namespace

RuleIndex::RuleIndex(plugins::PluginAllocator *allocator)
	: rules(allocator), criteria(allocator), equal_gates(allocator), string_gates(allocator),
	  number_gates(allocator), key_ids(allocator), key_hashes(allocator), key_facts(allocator)
{}

// The index holds copies of the criteria, so later changes to the store's criteria don't show
// until it is built again. A failed build leaves `ready` false and the arrays released.
void build_rule_index(RuleStore *store)
{
	store->index.ready = build(store);
	if (!store->index.ready)
		release_rule_index(store);
}

void release_rule_index(RuleStore *store)
{
	RuleIndex &index = store->index;
	index.ready = false;
	index.rules.release();
	index.criteria.release();
	index.ungated_first = 0;
	for (KeyTable *table : {&index.equal_gates, &index.string_gates, &index.number_gates, &index.key_ids}) {
		table_release(*table);
	}
	index.key_hashes.release();
	index.key_facts.release();
}

// `candidates` needs room for each laid-out rule. None is written twice: a rule sits under one
// gate, and load_facts refuses a second fact for a named key. The order follows the gates, not the
// rule numbers; 0 means no match, while -1 means no answer.
int32_t indexed_candidates(RuleStore *store, const QueryFactLists &facts, const QueryFactCounts &counts,
	double game_time, uint32_t *candidates)
{
	RuleIndex &index = store->index;
	if (!index.ready)
		return -1;
	if (!load_facts(store, facts, counts)) {
		// The load may have stopped halfway, so the slots already filled have to be emptied here
		// as well.
		clear_key_facts(index);
		return -1;
	}
	uint32_t count = 0;
	for (uint32_t i = 0; i < counts.string_count; ++i) {
		const QueryFact &fact = facts.string_facts[i];
		// An equal gate reached by its fact holds already.
		count = check_run(index, index.equal_gates, equal_gate(fact.key, static_cast<uint32_t>(fact.value)),
			1, game_time, candidates, count);
		count = check_run(index, index.string_gates, fact.key, 0, game_time, candidates, count);
	}
	for (uint32_t i = 0; i < counts.number_count; ++i) {
		count =
			check_run(index, index.number_gates, facts.number_facts[i].key, 0, game_time, candidates, count);
	}
	// These rules hold memory criteria only, which can be met without any fact, so no fact can
	// lead to them and each query checks them all.
	for (uint32_t r = index.ungated_first; r < index.rules.size(); ++r) {
		if (rule_holds(index, index.rules[r], game_time, 0))
			candidates[count++] = index.rules[r].rule;
	}
	// The slots point into the caller's fact lists, which iterate_query fills anew for its next
	// query.
	clear_key_facts(index);
	return static_cast<int32_t>(count);
}

} // namespace lorekeep
