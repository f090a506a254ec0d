#include "rule_index.h"

#include "rule_query.h"
#include "rule_store.h"

#include <algorithm>

namespace lorekeep {
namespace {

constexpr uint32_t EMPTY_SLOT = 0xffffffffu;

inline uint32_t slot_of(uint64_t key, uint32_t mask) {
  return static_cast<uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

uint32_t table_size_for(uint32_t entries) {
  uint32_t size = 8;
  while (size < entries * 2) size *= 2;
  return size;
}

bool table_reset(KeyTable& table, uint32_t entries) {
  uint32_t size = table_size_for(entries);
  if (!table.keys.resize(size) || !table.first.resize(size) || !table.count.resize(size)) return false;
  std::fill(table.first.begin(), table.first.end(), EMPTY_SLOT);
  table.mask = size - 1;
  return true;
}

void table_put(KeyTable& table, uint64_t key, uint32_t first, uint32_t count) {
  uint32_t slot = slot_of(key, table.mask);
  while (table.first[slot] != EMPTY_SLOT && table.keys[slot] != key) slot = (slot + 1) & table.mask;
  table.keys[slot] = key;
  table.first[slot] = first;
  table.count[slot] = count;
}

// The slot of `key`, or EMPTY_SLOT.
inline uint32_t table_find(const KeyTable& table, uint64_t key) {
  if (table.mask == 0) return EMPTY_SLOT;
  uint32_t slot = slot_of(key, table.mask);
  while (table.first[slot] != EMPTY_SLOT) {
    if (table.keys[slot] == key) return slot;
    slot = (slot + 1) & table.mask;
  }
  return EMPTY_SLOT;
}

void table_release(KeyTable& table) {
  table.keys.release();
  table.first.release();
  table.count.release();
  table.mask = 0;
}

uint64_t equal_gate(uint32_t key, uint32_t value) { return uint64_t(key) << 32 | value; }

// ---- building ----

enum GateKind : uint32_t { GATE_EQUAL, GATE_STRING, GATE_NUMBER, GATE_NONE };

struct Gate {
  uint32_t kind;
  uint64_t key;
  uint32_t rule;
};

bool has_random_criteria(const RuleStore* store) {
  for (const NumberCriterion& c : store->number_criteria) {
    if (c.operator_number == OPERATOR_RAND) return true;
  }
  for (const auto& kind : store->memory_criteria) {
    for (const MemoryCriterion& c : kind) {
      if (c.operator_number == OPERATOR_RAND) return true;
    }
  }
  return false;
}

// String-equal criteria first, then other string criteria, number criteria, memory criteria.
uint32_t rank(const IndexedCriterion& c) {
  if (c.family == FAMILY_STRING) return c.equal ? 0 : 1;
  return c.family == FAMILY_NUMBER ? 2 : 3;
}

IndexedCriterion indexed(const StringCriterion& c) {
  IndexedCriterion out = {};
  out.key = c.key;
  out.family = FAMILY_STRING;
  out.equal = (c.rule_and_equal & STRING_EQUAL_BIT) ? 1 : 0;
  out.value_hash = c.value;
  return out;
}

IndexedCriterion indexed(uint32_t key, uint8_t family, uint32_t operator_number, double value) {
  IndexedCriterion out = {};
  out.key = key;
  out.family = family;
  out.operator_number = static_cast<uint8_t>(operator_number);
  out.value = value;
  return out;
}

// Every criterion grouped by rule (`offsets` has one more entry than there are rules), and each
// rule's criteria ranked so that a check stops early.
struct Grouped {
  plugins::PluginArray<IndexedCriterion> criteria;
  plugins::PluginArray<uint32_t> offsets;
  explicit Grouped(plugins::PluginAllocator* allocator) : criteria(allocator), offsets(allocator) {}
};

bool group_criteria(const RuleStore* store, Grouped& grouped) {
  uint32_t rules = store->required_counts.size();
  if (!grouped.offsets.resize(rules + 1)) return false;
  std::fill(grouped.offsets.begin(), grouped.offsets.end(), 0u);
  auto count = [&](uint32_t rule) { ++grouped.offsets[rule + 1]; };
  for (const StringCriterion& c : store->string_criteria) count(c.rule_and_equal & ~STRING_EQUAL_BIT);
  for (const NumberCriterion& c : store->number_criteria) count(static_cast<uint16_t>(c.rule));
  for (const auto& kind : store->memory_criteria) {
    for (const MemoryCriterion& c : kind) count(c.rule);
  }
  for (uint32_t r = 0; r < rules; ++r) grouped.offsets[r + 1] += grouped.offsets[r];
  if (!grouped.criteria.resize(grouped.offsets[rules])) return false;
  // Fill through a cursor per rule (each offset moves to its rule's end), then shift back.
  auto put = [&](uint32_t rule, const IndexedCriterion& c) { grouped.criteria[grouped.offsets[rule]++] = c; };
  for (const StringCriterion& c : store->string_criteria) put(c.rule_and_equal & ~STRING_EQUAL_BIT, indexed(c));
  for (const NumberCriterion& c : store->number_criteria) {
    put(static_cast<uint16_t>(c.rule),
        indexed(c.key, FAMILY_NUMBER, static_cast<uint16_t>(c.operator_number), c.value));
  }
  for (uint32_t kind = 0; kind < MEMORY_KIND_COUNT; ++kind) {
    for (const MemoryCriterion& c : store->memory_criteria[kind]) {
      put(c.rule, indexed(c.key, static_cast<uint8_t>(FAMILY_MEMORY + kind), c.operator_number, c.value));
    }
  }
  for (uint32_t r = rules; r > 0; --r) grouped.offsets[r] = grouped.offsets[r - 1];
  grouped.offsets[0] = 0;
  for (uint32_t r = 0; r < rules; ++r) {
    std::stable_sort(grouped.criteria.data() + grouped.offsets[r], grouped.criteria.data() + grouped.offsets[r + 1],
                     [](const IndexedCriterion& a, const IndexedCriterion& b) { return rank(a) < rank(b); });
  }
  return true;
}

// The gate is the rule's first criterion (criteria are ranked), when it needs a fact.
Gate gate_of(const Grouped& grouped, uint32_t rule) {
  const IndexedCriterion& c = grouped.criteria[grouped.offsets[rule]];
  switch (rank(c)) {
    case 0: return {GATE_EQUAL, equal_gate(c.key, c.value_hash), rule};
    case 1: return {GATE_STRING, c.key, rule};
    case 2: return {GATE_NUMBER, c.key, rule};
    default: return {GATE_NONE, 0, rule};
  }
}

bool collect_gates(const RuleStore* store, const Grouped& grouped, plugins::PluginArray<Gate>& gates) {
  uint32_t rules = store->required_counts.size();
  for (uint32_t r = 0; r < rules; ++r) {
    uint32_t stored = grouped.offsets[r + 1] - grouped.offsets[r];
    if (stored == 0 || stored != store->required_counts[r]) continue;  // can never match
    if (!gates.push_back(gate_of(grouped, r))) return false;
  }
  std::sort(gates.begin(), gates.end(), [](const Gate& a, const Gate& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.key != b.key ? a.key < b.key : a.rule < b.rule;
  });
  return true;
}

// Lays the rules out run by run (sorted gates), with their criteria, and fills the gate tables.
bool lay_out(RuleIndex& index, const Grouped& grouped, const plugins::PluginArray<Gate>& gates) {
  uint32_t distinct[GATE_NONE] = {};
  for (uint32_t i = 0; i < gates.size(); ++i) {
    bool starts_run = i == 0 || gates[i].kind != gates[i - 1].kind || gates[i].key != gates[i - 1].key;
    if (gates[i].kind != GATE_NONE && starts_run) ++distinct[gates[i].kind];
  }
  KeyTable* tables[GATE_NONE] = {&index.equal_gates, &index.string_gates, &index.number_gates};
  for (uint32_t kind = 0; kind < GATE_NONE; ++kind) {
    if (!table_reset(*tables[kind], distinct[kind])) return false;
  }
  if (!index.rules.resize(0) || !index.criteria.resize(0)) return false;
  if (!index.rules.set_capacity(gates.size()) || !index.criteria.set_capacity(grouped.criteria.size())) return false;
  index.ungated_first = gates.size();
  for (uint32_t i = 0; i < gates.size();) {
    uint32_t end = i;
    while (end < gates.size() && gates[end].kind == gates[i].kind && gates[end].key == gates[i].key) ++end;
    if (gates[i].kind == GATE_NONE) index.ungated_first = index.rules.size();
    else table_put(*tables[gates[i].kind], gates[i].key, index.rules.size(), end - i);
    for (uint32_t j = i; j < end; ++j) {
      uint32_t rule = gates[j].rule;
      const IndexedCriterion* first = grouped.criteria.data() + grouped.offsets[rule];
      const IndexedCriterion* last = grouped.criteria.data() + grouped.offsets[rule + 1];
      IndexedRule laid = {rule, index.criteria.size(), 0};
      index.criteria.insert(index.criteria.size(), first, last);
      laid.last = index.criteria.size();
      index.rules.push_back(laid);
    }
    i = end;
  }
  return true;
}

template <typename Criterion>
bool fill_key_set(KeyTable& table, const plugins::PluginArray<Criterion>& criteria) {
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < criteria.size(); ++i) distinct += i == 0 || criteria[i].key != criteria[i - 1].key;
  if (!table_reset(table, distinct)) return false;
  for (const Criterion& c : criteria) table_put(table, c.key, 0, 0);
  return true;
}

bool build(RuleStore* store) {
  RuleIndex& index = store->index;
  if (has_random_criteria(store)) return false;
  if (!fill_key_set(index.string_keys, store->string_criteria) ||
      !fill_key_set(index.number_keys, store->number_criteria)) {
    return false;
  }
  Grouped grouped(&store->allocator);
  plugins::PluginArray<Gate> gates(&store->allocator);
  return group_criteria(store, grouped) && collect_gates(store, grouped, gates) && lay_out(index, grouped, gates);
}

// ---- querying ----

// Per family, the facts of a query by key: slot -> fact index + 1 (0 free).
constexpr uint32_t FACT_TABLE_SLOTS = 2 * MAX_MEMORY_FACTS;
struct FactTable {
  uint16_t slots[FACT_TABLE_SLOTS];
  uint32_t mask;
  const QueryFact* facts;
};
enum : uint32_t { TABLE_STRING, TABLE_NUMBER, TABLE_FACTION, TABLE_USER, TABLE_COUNT };
FactTable g_fact_tables[TABLE_COUNT];

void table_begin(FactTable& table, const QueryFact* facts, uint32_t count) {
  uint32_t size = 16;
  while (size < count * 2) size *= 2;
  table.mask = size - 1;
  table.facts = facts;
  std::fill(table.slots, table.slots + size, uint16_t(0));
}

// False when the key is already there.
bool table_add(FactTable& table, uint32_t index) {
  uint32_t key = table.facts[index].key;
  uint32_t slot = slot_of(key, table.mask);
  while (table.slots[slot] != 0) {
    if (table.facts[table.slots[slot] - 1].key == key) return false;
    slot = (slot + 1) & table.mask;
  }
  table.slots[slot] = static_cast<uint16_t>(index + 1);
  return true;
}

inline const QueryFact* table_get(const FactTable& table, uint32_t key) {
  uint32_t slot = slot_of(key, table.mask);
  while (table.slots[slot] != 0) {
    const QueryFact* fact = &table.facts[table.slots[slot] - 1];
    if (fact->key == key) return fact;
    slot = (slot + 1) & table.mask;
  }
  return nullptr;
}

bool load_fact_tables(const QueryFactLists& facts, const QueryFactCounts& counts) {
  table_begin(g_fact_tables[TABLE_STRING], facts.string_facts, counts.string_count);
  for (uint32_t i = 0; i < counts.string_count; ++i) {
    if (!table_add(g_fact_tables[TABLE_STRING], i)) return false;
  }
  table_begin(g_fact_tables[TABLE_NUMBER], facts.number_facts, counts.number_count);
  for (uint32_t i = 0; i < counts.number_count; ++i) {
    if (!table_add(g_fact_tables[TABLE_NUMBER], i)) return false;
  }
  table_begin(g_fact_tables[TABLE_FACTION], facts.memory_facts, counts.memory_count);
  table_begin(g_fact_tables[TABLE_USER], facts.memory_facts, counts.memory_count);
  for (uint32_t i = 0; i < counts.memory_count; ++i) {
    uint32_t context = fact_context(facts.memory_facts[i]);
    if (context != CONTEXT_FACTION_MEMORY && context != CONTEXT_USER_MEMORY) return false;
    if (!table_add(g_fact_tables[context == CONTEXT_FACTION_MEMORY ? TABLE_FACTION : TABLE_USER], i)) return false;
  }
  return true;
}

inline bool criterion_holds(const IndexedCriterion& c, double game_time) {
  switch (c.family) {
    case FAMILY_STRING: {
      const QueryFact* fact = table_get(g_fact_tables[TABLE_STRING], c.key);
      return fact && ((static_cast<uint32_t>(fact->value) == c.value_hash) == (c.equal != 0));
    }
    case FAMILY_NUMBER: {
      const QueryFact* fact = table_get(g_fact_tables[TABLE_NUMBER], c.key);
      return fact && apply_operator(c.operator_number, fact_number(*fact), c.value);
    }
    case FAMILY_MEMORY + MemoryFactionNumber:
    case FAMILY_MEMORY + MemoryUserNumber: {
      uint32_t table = c.family == FAMILY_MEMORY + MemoryFactionNumber ? TABLE_FACTION : TABLE_USER;
      const QueryFact* fact = table_get(g_fact_tables[table], c.key);
      return apply_operator(c.operator_number, fact ? fact_number(*fact) : 0.0, c.value);
    }
    default: {  // time differences hold without a fact
      uint32_t table = c.family == FAMILY_MEMORY + MemoryFactionTimediff ? TABLE_FACTION : TABLE_USER;
      const QueryFact* fact = table_get(g_fact_tables[table], c.key);
      return !fact || apply_operator(c.operator_number, game_time - fact_number(*fact), c.value);
    }
  }
}

// `skip` leading criteria are known to hold.
inline bool rule_holds(const RuleIndex& index, const IndexedRule& rule, double game_time, uint32_t skip) {
  const IndexedCriterion* c = index.criteria.data() + rule.first + skip;
  const IndexedCriterion* last = index.criteria.data() + rule.last;
  for (; c < last; ++c) {
    if (!criterion_holds(*c, game_time)) return false;
  }
  return true;
}

inline uint32_t check_run(const RuleIndex& index, const KeyTable& table, uint64_t key, uint32_t skip,
                          double game_time, uint32_t* candidates, uint32_t count) {
  uint32_t slot = table_find(table, key);
  if (slot == EMPTY_SLOT) return count;
  const IndexedRule* rule = index.rules.data() + table.first[slot];
  const IndexedRule* last = rule + table.count[slot];
  for (; rule != last; ++rule) {
    if (rule_holds(index, *rule, game_time, skip)) candidates[count++] = rule->rule;
  }
  return count;
}

}  // namespace

RuleIndex::RuleIndex(plugins::PluginAllocator* allocator)
    : rules(allocator),
      criteria(allocator),
      equal_gates(allocator),
      string_gates(allocator),
      number_gates(allocator),
      string_keys(allocator),
      number_keys(allocator) {}

void build_rule_index(RuleStore* store) {
  store->index.ready = build(store);
  if (!store->index.ready) release_rule_index(store);
}

void release_rule_index(RuleStore* store) {
  RuleIndex& index = store->index;
  index.ready = false;
  index.rules.release();
  index.criteria.release();
  index.ungated_first = 0;
  for (KeyTable* table : {&index.equal_gates, &index.string_gates, &index.number_gates, &index.string_keys,
                          &index.number_keys}) {
    table_release(*table);
  }
}

bool index_names_string_key(const RuleStore* store, uint32_t key) {
  return table_find(store->index.string_keys, key) != EMPTY_SLOT;
}

bool index_names_number_key(const RuleStore* store, uint32_t key) {
  return table_find(store->index.number_keys, key) != EMPTY_SLOT;
}

int32_t indexed_candidates(RuleStore* store, const QueryFactLists& facts, const QueryFactCounts& counts,
                           double game_time, uint32_t* candidates) {
  const RuleIndex& index = store->index;
  if (!index.ready || !load_fact_tables(facts, counts)) return -1;
  uint32_t count = 0;
  for (uint32_t i = 0; i < counts.string_count; ++i) {
    const QueryFact& fact = facts.string_facts[i];
    if (!index_names_string_key(store, fact.key)) {
      remember_unmatched_key(store, FactFamily::string, fact.key);
      continue;
    }
    // An equal gate reached by its fact holds already.
    count = check_run(index, index.equal_gates, equal_gate(fact.key, static_cast<uint32_t>(fact.value)), 1,
                      game_time, candidates, count);
    count = check_run(index, index.string_gates, fact.key, 0, game_time, candidates, count);
  }
  for (uint32_t i = 0; i < counts.number_count; ++i) {
    const QueryFact& fact = facts.number_facts[i];
    if (!index_names_number_key(store, fact.key)) {
      remember_unmatched_key(store, FactFamily::number, fact.key);
      continue;
    }
    count = check_run(index, index.number_gates, fact.key, 0, game_time, candidates, count);
  }
  for (uint32_t r = index.ungated_first; r < index.rules.size(); ++r) {
    if (rule_holds(index, index.rules[r], game_time, 0)) candidates[count++] = index.rules[r].rule;
  }
  return static_cast<int32_t>(count);
}

}  // namespace lorekeep
