/*
 * Stores rules as separate criteria arrays for strings, numbers and four memory kinds, in the form
 * the queries read. A store is created, filled through `add_rule`, and then put in key order and
 * indexed by `sort_rules`; queries need that sort, because they find criteria by bisection. Each
 * rule keeps the number of criteria it was given, which a query must reach for the rule to match.
 * Texts and rule names go into fixed tables shared by all stores, and a list of live stores lets a
 * pointer be checked before use.
 */
#include "rule_store.h"

#include "lorekeep_engine.h"
#include "murmur/murmur_hash.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lorekeep {
namespace {

// The text may fill its array without a terminator, so readers must limit the length, as the logs
// do with %.128s.
struct StringEntry
{
	uint32_t hash;
	char text[TEXT_BYTES];
};

StringEntry g_strings[MAX_STRINGS];
uint32_t g_string_count = 0;
char g_rule_names[MAX_RULES][TEXT_BYTES];
uint32_t g_rule_name_count = 0;
// Entries beyond `g_live_store_count` are stale and must not be read.
RuleStore *g_live_stores[MAX_LIVE_STORES];
uint32_t g_live_store_count = 0;

// The position in the table is the context number that `context_number` returns, so the order must
// match the CONTEXT_* values.
const char *const CONTEXT_NAMES[] = {
	"global_context", "query_context", "user_context", "user_memory", "faction_memory"};
// Indexed by operator number, so the order must match the OPERATOR_* values.
const char *const OPERATOR_NAMES[] = {"EQ", "LT", "GT", "NOT", "LTEQ", "GTEQ", "NOT_EQUAL", "RAND"};
const char *const MEMORY_KIND_LABELS[] = {
	"MemoryFactionNumber", "MemoryFactionTimediff", "MemoryUserNumber", "MemoryUserTimediff"};

// Copies at most 128 bytes; a text of 128 bytes or more keeps no terminator.
void copy_text(char *entry, const char *text) { std::strncpy(entry, text, TEXT_BYTES); }

// The three texts are later hashed, compared or parsed without a null check.
bool spec_complete(const CriterionSpec &spec) { return spec.context && spec.key && spec.value; }

// Criteria of one key end up side by side in no set order; the queries need only ascending keys.
template <typename T> void sort_by_key(T *first, T *last)
{
	std::sort(first, last, [](const T &a, const T &b) { return a.key < b.key; });
}

void store_memory_criterion(
	RuleStore *store, const CriterionSpec &spec, uint32_t key, uint32_t context, uint32_t rule)
{
	uint32_t memory_flag = (spec.operator_word & OPERATOR_MEMORY_BIT) ? 1 : 0;
	// Faction memory takes kinds 0 and 1, user memory 2 and 3, the odd ones for time differences.
	// User memory with the memory bit set gives 2 + 1 = 3.
	uint32_t kind = context == CONTEXT_FACTION_MEMORY ? memory_flag : 2 + memory_flag;
	MemoryCriterion criterion = {key, static_cast<uint16_t>(rule),
		static_cast<uint8_t>(spec.operator_word & 0xff), static_cast<uint8_t>(context),
		std::atof(spec.value)};
	// `atof` reads text that is not a number as 0. If the push fails, the rule still requires this
	// criterion and so cannot match in the counting pass.
	if (!store->memory_criteria[kind].push_back(criterion)) {
		log_error(LOG_SYSTEM, "Out of memory adding a criterion to rule %u.", rule);
	}
}

void store_string_criterion(
	RuleStore *store, const CriterionSpec &spec, uint32_t key, uint32_t context, uint32_t rule)
{
	uint32_t operator_number = spec.operator_word & OPERATOR_MASK;
	// Strings are compared by hash, so only equality and its opposite make sense. A refused
	// criterion stays in the rule's required count, which keeps the rule from matching instead of
	// making it easier to match.
	if (operator_number != OPERATOR_EQUAL && operator_number != OPERATOR_NOT_EQUAL) {
		log_error(LOG_SYSTEM,
			"Rule has invalid string operation `%s`. Context `%s`, string `%s`, argument `%s`",
			operator_name(operator_number), spec.context, spec.key, spec.value);
		return;
	}
	uint32_t value = hash_text(spec.value);
	// Queries need only the hash; the text is kept so that a rule dump can print it.
	intern_string(value, spec.value);
	uint32_t equal = operator_number == OPERATOR_EQUAL ? STRING_EQUAL_BIT : 0;
	// Rule number and equality flag share one word, so the flag's bit is cleared from the rule
	// before the flag is set.
	StringCriterion criterion = {context, key, (rule & ~STRING_EQUAL_BIT) | equal, value};
	if (!store->string_criteria.push_back(criterion)) {
		log_error(LOG_SYSTEM, "Out of memory adding a criterion to rule %u.", rule);
	}
}

void store_number_criterion(
	RuleStore *store, const CriterionSpec &spec, uint32_t key, uint32_t context, uint32_t rule)
{
	// The rule is kept in 16 bits, and readers cast it back through uint16_t.
	NumberCriterion criterion = {context, key, static_cast<int16_t>(rule),
		static_cast<int16_t>(spec.operator_word & 0xffff), std::atof(spec.value)};
	if (!store->number_criteria.push_back(criterion)) {
		log_error(LOG_SYSTEM, "Out of memory adding a criterion to rule %u.", rule);
	}
}

} // namespace

// The arrays are handed the address of the store's own allocator, so that member has to exist
// before them. `is_timediff` marks kinds 1 and 3, in line with `store_memory_criterion`.
RuleStore::RuleStore(const plugins::EngineAllocator &engine_allocator)
	: capacity(0), debug_level(0), allocator(engine_allocator.handle(), engine_allocator.api()),
	  string_criteria(&allocator), number_criteria(&allocator),
	  memory_criteria(&allocator), is_timediff{0, 1, 0, 1}, required_counts(&allocator),
	  unmatched_string_keys(&allocator), unmatched_number_keys(&allocator), criteria_total(0),
	  index(&allocator)
{}

RuleStore *create_store(int32_t capacity, plugins::EngineAllocator &allocator)
{
	if (g_live_store_count == MAX_LIVE_STORES)
		return nullptr;
	void *block = allocator.allocate(sizeof(RuleStore), 8);
	if (!block)
		return nullptr;
	auto *store = new (block) RuleStore(allocator);
	store->capacity = capacity;
	// Creates the inner array of each memory kind. If it fails, the store is taken down by hand,
	// because it was built in place in a block from the engine's allocator.
	if (!store->memory_criteria.resize(MEMORY_KIND_COUNT)) {
		store->~RuleStore();
		allocator.deallocate(block);
		return nullptr;
	}
	// Registered only once it is complete, so a failed creation leaves no entry behind.
	g_live_stores[g_live_store_count++] = store;
	return store;
}

void destroy_store(RuleStore *store)
{
	if (!store)
		return;
	for (uint32_t i = 0; i < g_live_store_count; ++i) {
		if (g_live_stores[i] == store) {
			// The last entry fills the gap, as the order of live stores has no meaning.
			g_live_stores[i] = g_live_stores[--g_live_store_count];
			break;
		}
	}
	release_rule_index(store);
	key_list_release(store->unmatched_number_keys);
	key_list_release(store->unmatched_string_keys);
	store->required_counts.release();
	store->memory_criteria.release(); // each kind's array, then the outer one
	store->number_criteria.release();
	store->string_criteria.release();
	// A separate allocator object is needed because the store's own one ends with the destructor,
	// while the block must be freed after it.
	plugins::EngineAllocator allocator(store->allocator.handle(), store->allocator.api());
	store->~RuleStore();
	allocator.deallocate(store);
}

// Compares addresses without reading through the pointer, so a pointer to a destroyed store gives
// false unless a newer store took its address.
bool is_live_store(const RuleStore *store)
{
	if (!store)
		return false;
	for (uint32_t i = 0; i < g_live_store_count; ++i) {
		if (g_live_stores[i] == store)
			return true;
	}
	return false;
}

// Empties the list only; the stores are neither destroyed nor freed.
void forget_live_stores() { g_live_store_count = 0; }

uint32_t rule_count(const RuleStore *store) { return store->required_counts.size(); }

int32_t add_rule(RuleStore *store, const CriterionSpec *specs, uint32_t count, const char *name)
{
	if (!name) {
		log_error(LOG_SYSTEM, "Rule without a name not added.");
		return -1;
	}
	if (count > RULE_MAX_NUM_CRITERIA) {
		log_error(LOG_SYSTEM, "Rule `%.128s` has %u criteria; at most %u are allowed. Rule not added.", name,
			count, RULE_MAX_NUM_CRITERIA);
		return -1;
	}
	// Checks all criteria before anything is stored, so a refused rule leaves nothing half added.
	for (uint32_t i = 0; i < count; ++i) {
		if (!spec_complete(specs[i])) {
			log_error(LOG_SYSTEM,
				"Rule `%.128s`: criterion %u lacks its context, key or value. Rule not added.", name, i + 1);
			return -1;
		}
	}
	uint32_t rule = store->required_counts.size();
	// The name table is shared, so it can be full while this store still has room.
	if (rule >= MAX_RULES || g_rule_name_count >= MAX_RULES) {
		log_error(LOG_SYSTEM, "Rule `%.128s` not added: no room for more than %u rules.", name, MAX_RULES);
		return -1;
	}
	store->index.ready = false; // until the next sort
	// A rule without criteria is never reached by the counting pass, so it cannot become a
	// candidate.
	if (!store->required_counts.push_back(count == 0 ? NO_CRITERIA_REQUIRED_COUNT : count)) {
		log_error(LOG_SYSTEM, "Rule `%.128s` not added: out of memory.", name);
		return -1;
	}
	// Copied after the count was stored, so running out of memory there leaves no name without a
	// rule.
	copy_text(g_rule_names[g_rule_name_count++], name);
	for (uint32_t i = 0; i < count; ++i)
		add_criterion(store, specs[i], rule);
	return static_cast<int32_t>(rule);
}

void add_criterion(RuleStore *store, const CriterionSpec &spec, uint32_t rule)
{
	// Counts refused criteria too, so the total that `sort_rules` logs can exceed the sum of the
	// arrays.
	++store->criteria_total;
	store->index.ready = false;
	uint32_t key = hash_text(spec.key);
	intern_string(key, spec.key);
	uint32_t context = context_number(spec.context);
	uint32_t operator_number = spec.operator_word & OPERATOR_MASK;
	if (operator_number >= OPERATOR_COUNT) {
		log_error(LOG_SYSTEM, "Rule has invalid operator `%u`. Context `%s`, string `%s`, argument `%s`",
			operator_number, spec.context, spec.key, spec.value);
		return;
	}
	// The memory context decides before the string bit, so a criterion on memory is stored as a
	// number even when that bit is set.
	if (context == CONTEXT_USER_MEMORY || context == CONTEXT_FACTION_MEMORY) {
		store_memory_criterion(store, spec, key, context, rule);
	} else if (spec.operator_word & OPERATOR_STRING_BIT) {
		store_string_criterion(store, spec, key, context, rule);
	} else {
		store_number_criterion(store, spec, key, context, rule);
	}
}

void sort_rules(RuleStore *store)
{
	sort_by_key(store->string_criteria.begin(), store->string_criteria.end());
	sort_by_key(store->number_criteria.begin(), store->number_criteria.end());
	for (auto &kind : store->memory_criteria)
		sort_by_key(kind.begin(), kind.end());
	// Must come after the sorts, as the index is built from sorted arrays.
	build_rule_index(store);
	log_info(LOG_SYSTEM, "Num rules: %d", static_cast<int>(store->required_counts.size()));
	log_info(LOG_SYSTEM, "Total number of criteria: %d", static_cast<int>(store->criteria_total));
	log_info(LOG_SYSTEM, "Num STRING criteria: %d", static_cast<int>(store->string_criteria.size()));
	log_info(LOG_SYSTEM, "Num NUMBER criteria: %d", static_cast<int>(store->number_criteria.size()));
	for (uint32_t kind = 0; kind < MEMORY_KIND_COUNT; ++kind) {
		log_info(LOG_SYSTEM, "Num %s criteria: %d", MEMORY_KIND_LABELS[kind],
			static_cast<int>(store->memory_criteria[kind].size()));
	}
}

void reset_shared_tables()
{
	// Only the counts go back to zero. Pointers handed out earlier by `interned_text` or
	// `rule_name` then show whatever is stored there next.
	g_string_count = 0;
	g_rule_name_count = 0;
}

void intern_string(uint32_t hash, const char *text)
{
	// The first text stored under a hash stays. When the table is full, a new text is left out
	// without a message and the dump prints "(null)" for it.
	if (interned_text(hash) || g_string_count >= MAX_STRINGS)
		return;
	g_strings[g_string_count].hash = hash;
	copy_text(g_strings[g_string_count].text, text);
	++g_string_count;
}

const char *interned_text(uint32_t hash)
{
	for (uint32_t i = 0; i < g_string_count; ++i) {
		if (g_strings[i].hash == hash)
			return g_strings[i].text;
	}
	return nullptr;
}

const char *rule_name(int32_t rule)
{
	if (rule < 0 || static_cast<uint32_t>(rule) >= g_rule_name_count)
		return nullptr;
	return g_rule_names[rule];
}

uint32_t string_count() { return g_string_count; }
uint32_t rule_name_count() { return g_rule_name_count; }

// Compares at most 128 bytes, the part that is stored, so names that differ only later count as
// the same and the first one added is returned.
int32_t find_rule(const char *name)
{
	if (!name)
		return -1;
	for (uint32_t i = 0; i < g_rule_name_count; ++i) {
		if (std::strncmp(g_rule_names[i], name, TEXT_BYTES) == 0)
			return static_cast<int32_t>(i);
	}
	return -1;
}

// An unknown name gives CONTEXT_OTHER, which is not a memory context, so `add_criterion` files
// such a criterion under strings or numbers.
uint32_t context_number(const char *name)
{
	for (uint32_t i = 0; i < CONTEXT_OTHER; ++i) {
		if (std::strcmp(name, CONTEXT_NAMES[i]) == 0)
			return i;
	}
	return CONTEXT_OTHER;
}

const char *context_name(uint32_t context)
{
	return context < CONTEXT_OTHER ? CONTEXT_NAMES[context] : "unknown";
}

const char *operator_name(uint32_t operator_number)
{
	return operator_number < OPERATOR_COUNT ? OPERATOR_NAMES[operator_number] : "unknown";
}

const char *memory_kind_label(uint32_t kind)
{
	return kind < MEMORY_KIND_COUNT ? MEMORY_KIND_LABELS[kind] : "unknown";
}

// Facts must carry keys and text values hashed in this same way, with seed 0, or they will not
// meet their criteria.
uint32_t hash_text(const char *text) { return murmur::hash_32(text, std::strlen(text), 0); }

} // namespace lorekeep
