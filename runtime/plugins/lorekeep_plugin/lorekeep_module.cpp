// lorekeep_plugin as the engine sees it: the plug-in record and the script module "Lorekeep".
//
// Script functions read their arguments with the Lua library directly and hold no C++ object
// with a destructor while calling it (Debian's Lua raises with longjmp). Only stores made by
// `initialize` and not yet destroyed are accepted; anything else is logged and given no result.

#include "crash_handlers.h"
#include "engine_plugin_record.h"
#include "lorekeep_engine.h"
#include "rule_query.h"
#include "rule_store.h"
#include "script_module.h"

extern "C" {
#include <lua.h>
}

#include <algorithm>

namespace lorekeep {
namespace {

constexpr int32_t DEFAULT_CAPACITY = 1024;
constexpr const char *MODULE = "Lorekeep";
constexpr int CRITERION_ELEMENTS = 5;

plugins::EnginePluginRecord g_record;
// Not owned: the store last made by initialize or queried by iterate_query. The debug functions
// work on it, and destroy clears it when that store goes.
RuleStore *g_current_store = nullptr;
// Kept apart from the stores so that a level set before initialize reaches the store made later.
int32_t g_debug_level = 0;
QueryFact *g_string_facts = nullptr;
QueryFact *g_number_facts = nullptr;
QueryFact *g_memory_facts = nullptr;

struct Constant
{
	const char *name;
	double value;
};
const Constant CONSTANTS[] = {
	{"OPERATOR_EQUAL", OPERATOR_EQUAL},
	{"OPERATOR_LT", OPERATOR_LT},
	{"OPERATOR_GT", OPERATOR_GT},
	{"OPERATOR_NOT", OPERATOR_NOT},
	{"OPERATOR_LTEQ", OPERATOR_LTEQ},
	{"OPERATOR_GTEQ", OPERATOR_GTEQ},
	{"OPERATOR_NOT_EQUAL", OPERATOR_NOT_EQUAL},
	{"OPERATOR_RAND", OPERATOR_RAND},
	{"RULE_MAX_NUM_CRITERIA", RULE_MAX_NUM_CRITERIA},
};

// A text argument or element: strings, and numbers in their text form; null for anything else.
const char *text_at(lua_State *L, int index)
{
	// For a number, lua_tolstring rewrites the stack slot itself as a string, so a caller that
	// needs the original type has to ask for it first.
	int type = lua_type(L, index);
	return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, index, nullptr) : nullptr;
}

// The store of argument 1 when it is a live store; otherwise logged, null.
RuleStore *store_argument(lua_State *L, const char *function)
{
	auto *store = static_cast<RuleStore *>(lua_touserdata(L, 1));
	if (is_live_store(store))
		return store;
	log_error(LOG_SYSTEM, "%s: argument 1 is no rule store made by initialize.", function);
	return nullptr;
}

int initialize_static_values(lua_State *L)
{
	engine::EngineLuaApi *lua = lorekeep_engine().lua;
	if (!lua)
		return 0;
	for (const Constant &constant : CONSTANTS) {
		lua->getfield(L, LUA_REGISTRYINDEX, MODULE);
		if (!lua->istable(L, -1)) {
			lua->pop(L);
			return 0;
		}
		lua->pushstring(L, constant.name);
		lua->pushnumber(L, constant.value);
		lua->rawset(L, -3);
		lua->pop(L);
	}
	return 0;
}

// Returns the store as light userdata, which Lua doesn't collect, so the script has to end it with
// destroy. A failed creation leaves g_current_store as it was, but the resets have already
// happened.
int initialize(lua_State *L)
{
	if (!engine_bound())
		return 0;
	// Only a real number counts here: 2048 is used, while the text "2048" or a missing argument
	// gives 1024.
	int32_t capacity =
		lua_type(L, 1) == LUA_TNUMBER ? static_cast<int32_t>(lua_tointeger(L, 1)) : DEFAULT_CAPACITY;
	reset_last_query();
	reset_shared_tables();
	RuleStore *store = create_store(capacity, lorekeep_engine().allocator);
	if (!store) {
		log_error(LOG_SYSTEM, "initialize: could not create a rule store.");
		return 0;
	}
	g_current_store = store;
	store->debug_level = g_debug_level;
	lua_pushlightuserdata(L, store);
	return 1;
}

// Reads criterion list `i` of argument 4 into `spec`, leaving its values on the stack (the texts
// live there until the call ends). False when the list or one of its texts is missing.
bool read_criterion(lua_State *L, int i, CriterionSpec *spec)
{
	lua_rawgeti(L, 4, i);
	int list = lua_gettop(L);
	if (!lua_istable(L, list))
		return false;
	for (int element = 1; element <= CRITERION_ELEMENTS; ++element)
		lua_rawgeti(L, list, element);
	spec->context = text_at(L, list + 1);
	spec->key = text_at(L, list + 2);
	uint32_t operator_number = static_cast<uint32_t>(lua_tointeger(L, list + 3));
	// The type must be read before text_at, which turns a number into a string in place and would
	// make 5 look like the text "5".
	bool value_is_string = lua_type(L, list + 4) == LUA_TSTRING;
	spec->value = text_at(L, list + 4);
	bool memory = lua_toboolean(L, list + 5) != 0;
	spec->operator_word = (value_is_string ? OPERATOR_STRING_BIT : 0) | (memory ? OPERATOR_MEMORY_BIT : 0) |
		(operator_number & OPERATOR_MASK);
	return spec->context && spec->key && spec->value;
}

// Checks the arguments and reads all criteria before the store is changed, so a rule rejected here
// leaves nothing behind. Success returns the rule's number.
int add_rule(lua_State *L)
{
	if (!engine_bound())
		return 0;
	RuleStore *store = store_argument(L, "add_rule");
	if (!store)
		return 0;
	const char *name = text_at(L, 2);
	if (!name) {
		log_error(LOG_SYSTEM, "add_rule: argument 2 is no rule name.");
		return 0;
	}
	// A numeric text counts as its number, as the script runtime's integer conversion reads it.
	lua_Integer count = lua_tointeger(L, 3);
	// lua_tointeger gives 0 for nil or a table, which would pass as a rule without criteria;
	// lua_isnumber tells the two apart.
	if (!lua_isnumber(L, 3) || count < 0 || count > static_cast<lua_Integer>(RULE_MAX_NUM_CRITERIA)) {
		log_error(LOG_SYSTEM, "add_rule: rule `%.128s` needs a criterion count from 0 to %u.", name,
			RULE_MAX_NUM_CRITERIA);
		return 0;
	}
	if (count > 0 && !lua_istable(L, 4)) {
		log_error(LOG_SYSTEM, "add_rule: rule `%.128s` has no list of criteria.", name);
		return 0;
	}
	int top = lua_gettop(L);
	// Each criterion leaves its list and five elements on the stack, 6 slots, and one more is
	// added: 3 criteria reserve 3 * 6 + 1 = 19.
	if (!lua_checkstack(L, static_cast<int>(count) * (CRITERION_ELEMENTS + 1) + 1)) {
		log_error(LOG_SYSTEM, "add_rule: no script stack room for rule `%.128s`.", name);
		return 0;
	}
	CriterionSpec specs[RULE_MAX_NUM_CRITERIA];
	for (int i = 1; i <= count; ++i) {
		if (!read_criterion(L, i, &specs[i - 1])) {
			log_error(LOG_SYSTEM,
				"add_rule: criterion %d of rule `%.128s` is not a list of context, key, operator, value "
				"and memory flag. Rule not added.",
				i, name);
			lua_settop(L, top);
			return 0;
		}
	}
	// The namespace prefix picks the store's add_rule; the bare name would find this script
	// function. The stack is cut back only afterwards, because the specs point at texts held
	// there.
	int32_t rule = lorekeep::add_rule(store, specs, static_cast<uint32_t>(count), name);
	lua_settop(L, top);
	if (rule < 0)
		return 0;
	lua_pushinteger(L, rule);
	return 1;
}

// The fact of the pair on top of the stack (key at -2, value at -1); false when it gives none.
bool read_fact(lua_State *L, const RuleStore *store, uint32_t context, QueryFact *fact)
{
	if (lua_type(L, -2) != LUA_TSTRING)
		return false; // converting other keys would break the walk
	uint32_t key = hash_text(lua_tolstring(L, -2, nullptr));
	bool memory = is_memory_context(context);
	// Numbers are rounded to float first, so 16777217 becomes 16777216; booleans count as 1 and 0.
	// Values of other types, such as nested tables, give no fact.
	switch (lua_type(L, -1)) {
	case LUA_TNUMBER:
		*fact = number_fact(key, static_cast<double>(static_cast<float>(lua_tonumber(L, -1))), context);
		break;
	case LUA_TBOOLEAN: *fact = number_fact(key, lua_toboolean(L, -1) ? 1.0 : 0.0, context); break;
	case LUA_TSTRING:
		*fact = string_fact(key, hash_text(lua_tolstring(L, -1, nullptr)), context);
		return memory || !is_unmatched_key(store, FactFamily::string, key);
	default: return false;
	}
	// A key recorded as unmatched for its family is dropped before it takes room in the lists;
	// memory facts skip this test.
	return memory || !is_unmatched_key(store, FactFamily::number, key);
}

// `table` must be an absolute index, since the walk moves the stack top. Popping only the value
// leaves the key that the next lua_next call needs.
void read_context_table(
	lua_State *L, const RuleStore *store, int table, uint32_t context, FactListBuilder *lists)
{
	lua_pushnil(L);
	while (lua_next(L, table) != 0) {
		QueryFact fact;
		if (read_fact(L, store, context, &fact))
			add_fact(*lists, fact);
		lua_pop(L, 1);
	}
}

// Turns the tables in argument 2 into facts and queries them at the game time in argument 3. The
// store becomes the current one even when no rule is found.
int iterate_query(lua_State *L)
{
	if (!engine_bound() || !g_string_facts || !g_number_facts || !g_memory_facts)
		return 0;
	RuleStore *store = store_argument(L, "iterate_query");
	if (!store)
		return 0;
	g_current_store = store;
	FactListBuilder lists = {g_string_facts, g_number_facts, g_memory_facts, {0, 0, 0}, {0, 0, 0}};
	if (lua_istable(L, 2)) {
		size_t contexts = lua_objlen(L, 2);
		// Lua counts from 1 and contexts from 0, so the third table is context 2. An entry that is
		// no table is skipped without renumbering those after it.
		for (size_t i = 1; i <= contexts; ++i) {
			lua_rawgeti(L, 2, static_cast<int>(i));
			if (lua_istable(L, -1))
				read_context_table(L, store, lua_gettop(L), static_cast<uint32_t>(i - 1), &lists);
			lua_pop(L, 1);
		}
	}
	double game_time = lua_tonumber(L, 3);
	finish_facts(lists);
	int32_t rule = database_iterate_query_opt(
		store, {g_string_facts, g_number_facts, g_memory_facts}, lists.counts, game_time);
	if (rule < 0)
		return 0;
	lua_pushinteger(L, rule);
	return 1;
}

int destroy(lua_State *L)
{
	if (!engine_bound() || !lua_touserdata(L, 1))
		return 0;
	RuleStore *store = store_argument(L, "destroy");
	if (!store)
		return 0;
	if (store == g_current_store)
		g_current_store = nullptr;
	destroy_store(store);
	return 0;
}

int sort_rules(lua_State *L)
{
	if (!engine_bound())
		return 0;
	RuleStore *store = store_argument(L, "sort_rules");
	if (store)
		lorekeep::sort_rules(store);
	return 0;
}

int debug_rule(lua_State *L)
{
	if (!engine_bound() || !g_current_store)
		return 0;
	const char *name = text_at(L, 1);
	if (!name) {
		log_error(LOG_SYSTEM, "Debug rule. No rule name given.");
		return 0;
	}
	int32_t rule = find_rule(name);
	if (rule < 0) {
		log_error(LOG_SYSTEM, "Debug rule. Couldn't find rule `%s`.", name);
		return 0;
	}
	log_info(LOG_SYSTEM, "%s", "");
	log_info(LOG_SYSTEM, "Debug rule `%s`.", name);
	dump_rule(g_current_store, rule);
	return 0;
}

int set_debug(lua_State *L)
{
	if (!engine_bound())
		return 0;
	lua_Integer level = lua_tointeger(L, 1);
	// Clamped before narrowing: with a 64-bit lua_Integer 4294967297 becomes 3, whereas narrowing
	// first would turn it into 1.
	g_debug_level = static_cast<int32_t>(std::clamp<lua_Integer>(level, 0, 3));
	if (g_current_store)
		g_current_store->debug_level = g_debug_level;
	return 0;
}

// Reports the level of the current store, so without one the result is nil even if set_debug has
// stored a level.
int get_debug(lua_State *L)
{
	if (!engine_bound() || !g_current_store) {
		lua_pushnil(L);
		return 1;
	}
	lua_pushinteger(L, g_current_store->debug_level);
	return 1;
}

const plugins::ModuleFunction FUNCTIONS[] = {
	{"initialize_static_values", initialize_static_values},
	{"initialize", initialize},
	{"add_rule", add_rule},
	{"iterate_query", iterate_query},
	{"destroy", destroy},
	{"sort_rules", sort_rules},
	{"debug_rule", debug_rule},
	{"set_debug", set_debug},
	{"get_debug", get_debug},
};

QueryFact *allocate_fact_list(uint32_t count)
{
	return static_cast<QueryFact *>(
		lorekeep_engine().allocator.allocate(uint64_t(count) * sizeof(QueryFact), 32));
}

// bind_engine comes first because the Lua table and the allocator used next are set by it. The
// functions are registered even if a fact list can't be allocated; iterate_query tests the lists
// itself and then gives no result.
void setup_runtime(engine::LookupEngineApi lookup)
{
	bind_engine(lookup);
	engine::EngineLuaApi *lua = lorekeep_engine().lua;
	if (lua) {
		plugins::add_module_functions(*lua, MODULE, FUNCTIONS);
	}
	g_string_facts = allocate_fact_list(MAX_STRING_FACTS);
	g_number_facts = allocate_fact_list(MAX_NUMBER_FACTS);
	g_memory_facts = allocate_fact_list(MAX_MEMORY_FACTS);
	if (!g_string_facts || !g_number_facts || !g_memory_facts) {
		log_error(LOG_SYSTEM, "Setup: no memory for the query fact lists; queries return nothing.");
	}
	plugins::install_crash_handlers(lookup);
}

// The lists go back while the allocator still exists, since unbind_engine destroys it; the null
// pointers then keep iterate_query from using them.
void shutdown_runtime()
{
	plugins::EngineAllocator &allocator = lorekeep_engine().allocator;
	allocator.deallocate(g_string_facts);
	allocator.deallocate(g_number_facts);
	allocator.deallocate(g_memory_facts);
	g_string_facts = g_number_facts = g_memory_facts = nullptr;
	g_current_store = nullptr;
	forget_live_stores();
	unbind_engine();
}

const char *plugin_name() { return "lorekeep"; }

} // namespace
} // namespace lorekeep

GV_PLUGIN_EXPORT void *get_plugin_api(uint32_t id)
{
	plugins::EnginePluginRecord entries = {};
	entries.setup_runtime = lorekeep::setup_runtime;
	entries.shutdown_runtime = lorekeep::shutdown_runtime;
	entries.plugin_name = lorekeep::plugin_name;
	return plugins::plugin_record_for(id, &lorekeep::g_record, 3, entries);
}
