#pragma once
// The dialogue rule store.
//
// A rule is a name and up to 12 criteria; a criterion compares one named fact with a value. Texts
// become 32-bit hashes (`murmur::hash_32`, seed 0) when rules are added; keys and string values
// are compared by hash only. Criteria are kept in three families of plain records: string
// criteria, number criteria and, per memory kind, memory criteria. `sort_rules` orders every
// family by key hash (unsigned) and must run after the last `add_rule` and before the first
// query, which searches the families by bisection.
//
// Plug-in-wide and shared by every store, emptied by each `reset_shared_tables`: the string-id
// table (hash -> text, for messages only) and the rule-name table (rule index -> name). Both hold
// 4096 entries of 128 bytes; a text of 128 bytes or more is stored without terminator, so every
// reader bounds it. Past 4096 texts interning stops; at 4096 rules `add_rule` refuses.
//
// Only stores made by `create_store` and not yet destroyed are accepted (`is_live_store`).

#include "plugin_allocator.h"
#include "plugin_array.h"
#include "rule_index.h"

#include <cstdint>

namespace lorekeep {

constexpr uint32_t MAX_RULES = 4096;
constexpr uint32_t MAX_STRINGS = 4096;
constexpr uint32_t TEXT_BYTES = 128;
constexpr uint32_t RULE_MAX_NUM_CRITERIA = 12;
constexpr uint32_t NO_CRITERIA_REQUIRED_COUNT = 255; // a rule without criteria never matches
constexpr uint32_t MAX_LIVE_STORES = 64;

enum Context : uint32_t
{
	CONTEXT_GLOBAL = 0,
	CONTEXT_QUERY = 1,
	CONTEXT_USER = 2,
	CONTEXT_USER_MEMORY = 3,
	CONTEXT_FACTION_MEMORY = 4,
	CONTEXT_OTHER = 5,
};

enum Operator : uint32_t
{
	OPERATOR_EQUAL = 0,
	OPERATOR_LT = 1,
	OPERATOR_GT = 2,
	OPERATOR_NOT = 3,
	OPERATOR_LTEQ = 4,
	OPERATOR_GTEQ = 5,
	OPERATOR_NOT_EQUAL = 6,
	OPERATOR_RAND = 7,
	OPERATOR_COUNT = 8,
};

enum MemoryKind : uint32_t
{
	MemoryFactionNumber = 0,
	MemoryFactionTimediff = 1,
	MemoryUserNumber = 2,
	MemoryUserTimediff = 3,
	MEMORY_KIND_COUNT = 4,
};

// Operator word of a criterion spec: operator number in bits 0-29, memory flag in bit 30, "the
// script value was a string" in bit 31.
constexpr uint32_t OPERATOR_MASK = 0x3fffffffu;
constexpr uint32_t OPERATOR_MEMORY_BIT = 1u << 30;
constexpr uint32_t OPERATOR_STRING_BIT = 1u << 31;

struct CriterionSpec
{
	const char *context;
	const char *key;
	uint32_t operator_word;
	const char *value;
};

struct StringCriterion
{
	uint32_t context;
	uint32_t key;
	uint32_t rule_and_equal; // rule index in bits 0-30; bit 31 set for OPERATOR_EQUAL
	uint32_t value;
};

struct NumberCriterion
{
	uint32_t context;
	uint32_t key;
	int16_t rule;
	int16_t operator_number;
	double value;
};

struct MemoryCriterion
{
	uint32_t key;
	uint16_t rule;
	uint8_t operator_number;
	uint8_t context;
	double value;
};

static_assert(sizeof(StringCriterion) == 16 && alignof(StringCriterion) == 4, "string criterion record");
static_assert(sizeof(NumberCriterion) == 24 && alignof(NumberCriterion) == 8, "number criterion record");
static_assert(sizeof(MemoryCriterion) == 16 && alignof(MemoryCriterion) == 8, "memory criterion record");

constexpr uint32_t STRING_EQUAL_BIT = 1u << 31;

struct RuleStore
{
	int32_t capacity; // as given to `create_store`; not used
	int32_t debug_level;
	plugins::EngineAllocator allocator;
	plugins::PluginArray<StringCriterion> string_criteria;
	plugins::PluginArray<NumberCriterion> number_criteria;
	plugins::PluginArray<plugins::PluginArray<MemoryCriterion>> memory_criteria; // by MemoryKind
	uint8_t is_timediff[MEMORY_KIND_COUNT];
	plugins::PluginArray<uint32_t> required_counts; // by rule index
	// Key hashes of query facts that met no criterion of their family, one list a family: a key
	// unmatched as a number fact still reaches string and memory criteria.
	KeyList unmatched_string_keys;
	KeyList unmatched_number_keys;
	uint32_t criteria_total; // criteria handed to the store, rejected ones included
	RuleIndex index; // built by sort_rules, retired by add_rule

	explicit RuleStore(const plugins::EngineAllocator &engine_allocator);
};

// Store lifecycle ------------------------------------------------------------------------------
// A new store from `allocator` (one block, alignment 8); null when memory or live-store room ran out.
RuleStore *create_store(int32_t capacity, plugins::EngineAllocator &allocator);
// Releases every array, then the block. The shared tables are untouched.
void destroy_store(RuleStore *store);
bool is_live_store(const RuleStore *store);
// Forgets every live store without touching it (their memory went with the engine allocator).
void forget_live_stores();
uint32_t rule_count(const RuleStore *store);

// Rules ----------------------------------------------------------------------------------------
// Adds a rule of `count` (at most 12) specs; the new rule index, or -1 (logged) when the store or
// the rule-name table is full, a spec lacks a text, or the memory ran out. Nothing is stored then.
int32_t add_rule(RuleStore *store, const CriterionSpec *specs, uint32_t count, const char *name);
// One criterion of rule `rule`; a string value with an operator other than equal or not equal,
// or an operator number above 7, is logged and dropped (the rule then cannot match).
void add_criterion(RuleStore *store, const CriterionSpec &spec, uint32_t rule);
// Sorts every family by key hash and logs the eight count lines.
void sort_rules(RuleStore *store);

// Shared tables --------------------------------------------------------------------------------
void reset_shared_tables();
void intern_string(uint32_t hash, const char *text);
// The text interned for `hash`, or null; at most 128 bytes and maybe without terminator.
const char *interned_text(uint32_t hash);
// The name of rule `rule`, or null at or beyond the table's count; bounded like interned texts.
const char *rule_name(int32_t rule);
uint32_t string_count();
uint32_t rule_name_count();
// The first rule whose stored name equals the first 128 bytes of `name`, or -1.
int32_t find_rule(const char *name);

// Names ----------------------------------------------------------------------------------------
uint32_t context_number(const char *name);
const char *context_name(uint32_t context); // "unknown" from 5 on
const char *operator_name(uint32_t operator_number); // "unknown" above 7
const char *memory_kind_label(uint32_t kind);
uint32_t hash_text(const char *text);

} // namespace lorekeep
