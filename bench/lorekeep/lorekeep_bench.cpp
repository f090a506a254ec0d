// Queries per second of the dialogue rule store at 100, 1,000 and 4,000 rules (1-12 criteria a
// rule, several concepts, 10-40 facts a query): from C++, through the Lua module, and a plain
// scan with early exit over rules sorted by criterion count as the point of comparison.

#include "engine.h"
#include "lorekeep_engine.h"
#include "plugin_loader.h"
#include "rule_query.h"
#include "rule_store.h"

extern "C" {
#include <lauxlib.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace lorekeep;

// The key pools must stay larger than the longest key list drawn from them, because make_world
// redraws duplicates until it has enough distinct keys. A query needs at most 40 keys, and there
// are 1 + 24 + 24 + 8 = 57 to draw from.
constexpr int CONCEPTS = 16;
constexpr int STRING_KEYS = 24;
constexpr int STRING_VALUES = 6;
constexpr int NUMBER_KEYS = 24;
constexpr int MEMORY_KEYS = 8;
constexpr int QUERIES = 256;

struct Criterion
{
	std::string context, key, value;
	// Here op is the bare operator number. build_store adds the flag bits from the two bools,
	// while the Lua path passes op unchanged.
	uint32_t op;
	bool string_value, memory;
};
struct Rule
{
	std::string name;
	std::vector<Criterion> criteria;
};
struct Fact
{
	// 0 holds the global numbers, 1 the concept, 2 the user strings, and 3 and 4 the memory facts.
	// push_contexts stores each context at this number plus one.
	int context; // 0..4
	std::string key;
	bool is_string;
	std::string text;
	double number;
};
struct World
{
	std::vector<Rule> rules;
	std::vector<std::vector<Fact>> queries;
};

// Builds the same rules and queries for a given rule_count on each call, so the store, the Lua
// module and the scan answer identical work. The queries are drawn after the rules from one
// generator, so they differ between rule counts.
World make_world(int rule_count)
{
	std::mt19937 random(12345);
	auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
	World world;
	for (int r = 0; r < rule_count; ++r) {
		Rule rule;
		rule.name = "rule" + std::to_string(r);
		rule.criteria.push_back(
			{"query_context", "concept", "concept" + std::to_string(pick(CONCEPTS)), 0, true, false});
		// The count includes the concept criterion already added, so a draw of 0 leaves a rule
		// that tests the concept alone.
		int count = 1 + pick(12);
		std::vector<std::string> used = {"concept"};
		while (static_cast<int>(rule.criteria.size()) < count) {
			// Of 20 draws, 9 give a string test, 9 a number test and 2 a memory test, before
			// duplicates are thrown out.
			int kind = pick(20);
			Criterion c;
			if (kind < 9) {
				c = {"user_context", "s" + std::to_string(pick(STRING_KEYS)),
					"v" + std::to_string(pick(STRING_VALUES)), pick(10) == 0 ? 6u : 0u, true, false};
			} else if (kind < 18) {
				const uint32_t ops[] = {1, 2, 4, 5, 0};
				c = {"global_context", "n" + std::to_string(pick(NUMBER_KEYS)), std::to_string(pick(100)),
					ops[pick(5)], false, false};
			} else {
				bool faction = pick(2) == 0;
				// Half of the memory tests set the last field, which makes the scan compare the
				// time passed since the stored number instead of the number itself.
				c = {faction ? "faction_memory" : "user_memory", "m" + std::to_string(pick(MEMORY_KEYS)),
					std::to_string(pick(50)), static_cast<uint32_t>(pick(2) ? 1 : 2), false, pick(2) == 0};
			}
			// A key may occur once in a rule. A duplicate is dropped and the loop draws again, so
			// the rule still reaches its count.
			if (std::find(used.begin(), used.end(), c.key) != used.end())
				continue;
			used.push_back(c.key);
			rule.criteria.push_back(c);
		}
		world.rules.push_back(rule);
	}
	for (int q = 0; q < QUERIES; ++q) {
		std::vector<Fact> facts;
		facts.push_back({1, "concept", true, "concept" + std::to_string(pick(CONCEPTS)), 0});
		// Gives 10 to 40 facts, the concept included.
		int count = 10 + pick(31);
		std::vector<std::string> used = {"concept"};
		while (static_cast<int>(facts.size()) < count) {
			int kind = pick(10);
			Fact f;
			if (kind < 5)
				f = {2, "s" + std::to_string(pick(STRING_KEYS)), true,
					"v" + std::to_string(pick(STRING_VALUES)), 0};
			else if (kind < 9)
				f = {0, "n" + std::to_string(pick(NUMBER_KEYS)), false, "", double(pick(100))};
			else
				f = {3 + pick(2), "m" + std::to_string(pick(MEMORY_KEYS)), false, "", double(pick(60))};
			if (std::find(used.begin(), used.end(), f.key) != used.end())
				continue;
			used.push_back(f.key);
			facts.push_back(f);
		}
		world.queries.push_back(facts);
	}
	return world;
}

// ---- the store from C++ ----

struct PreparedQuery
{
	std::vector<QueryFact> string_facts, number_facts, memory_facts;
};

// Hashes the keys and string values ahead of the timed loop and splits the facts into the three
// lists the store's query takes. The context is tested first, so memory facts never reach the
// number list. Only the memory list is sorted by key; the other two keep the order of drawing.
PreparedQuery prepare(const std::vector<Fact> &facts)
{
	PreparedQuery q;
	for (const Fact &f : facts) {
		uint32_t key = hash_text(f.key.c_str());
		if (f.context >= 3)
			q.memory_facts.push_back(number_fact(key, f.number, f.context));
		else if (f.is_string)
			q.string_facts.push_back(string_fact(key, hash_text(f.text.c_str()), f.context));
		else
			q.number_facts.push_back(number_fact(key, double(float(f.number)), f.context));
	}
	std::sort(q.memory_facts.begin(), q.memory_facts.end(),
		[](const QueryFact &a, const QueryFact &b) { return a.key < b.key; });
	return q;
}

// Adds every rule and then sorts once, before any query runs. The caller owns the store and gives
// it back with destroy_store.
RuleStore *build_store(const World &world)
{
	RuleStore *store = create_store(1024, lorekeep_engine().allocator);
	for (const Rule &rule : world.rules) {
		std::vector<CriterionSpec> specs;
		for (const Criterion &c : rule.criteria) {
			uint32_t word =
				c.op | (c.string_value ? OPERATOR_STRING_BIT : 0) | (c.memory ? OPERATOR_MEMORY_BIT : 0);
			// The spec borrows its text from the World, which must stay alive and unchanged while
			// add_rule reads it.
			specs.push_back({c.context.c_str(), c.key.c_str(), word, c.value.c_str()});
		}
		add_rule(store, specs.data(), static_cast<uint32_t>(specs.size()), rule.name.c_str());
	}
	engine::engine_set_log_echo(false);
	sort_rules(store);
	return store;
}

// Keeps the engine running for one benchmark and stops it on every way out, including the early
// return when the plugin fails to load.
struct EngineSession
{
	EngineSession()
	{
		engine::engine_set_log_echo(false);
		engine::engine_start(engine::EngineOptions{});
	}
	~EngineSession() { engine::engine_stop(); }
};

void BM_store_query(benchmark::State &state)
{
	EngineSession session;
	bind_engine(engine::lookup_engine_api);
	reset_shared_tables();
	World world = make_world(static_cast<int>(state.range(0)));
	RuleStore *store = build_store(world);
	std::vector<PreparedQuery> queries;
	for (const auto &facts : world.queries)
		queries.push_back(prepare(facts));
	// Passes pointers into the prepared vectors without copying, so the queries must outlive the
	// call. The time of 30.0 is the one the scan and the Lua benchmark use too.
	auto run = [&](const PreparedQuery &q) {
		return database_iterate_query_opt(store,
			{q.string_facts.data(), q.number_facts.data(), q.memory_facts.data()},
			{uint32_t(q.string_facts.size()), uint32_t(q.number_facts.size()),
				uint32_t(q.memory_facts.size())},
			30.0);
	};
	for (const auto &q : queries)
		run(q); // unmatched keys settle
	// Read after the warm-up pass over all the queries, so the counter leaves out what the store
	// allocates on first meeting a key.
	uint64_t allocations = engine::engine_allocation_count();
	size_t i = 0, matched = 0;
	for (auto _ : state) {
		int32_t r = run(queries[i++ % QUERIES]);
		// A negative result means that no rule matched.
		matched += r >= 0;
		benchmark::DoNotOptimize(r);
	}
	state.counters["allocations_per_query"] =
		double(engine::engine_allocation_count() - allocations) / double(state.iterations());
	state.counters["matched_share"] = double(matched) / double(state.iterations());
	state.SetItemsProcessed(state.iterations());
	// The store goes first, while the engine that supplied its allocator is still bound and
	// running; the session stops the engine last.
	destroy_store(store);
	unbind_engine();
}

// ---- the comparison: a plain scan with early exit ----

struct ScanCriterion
{
	// Hash and number are both worked out beforehand from the same text, so the timed scan neither
	// hashes nor parses.
	uint32_t key;
	uint32_t op;
	bool string_value;
	uint32_t hash;
	double value;
	bool memory, timediff;
};
struct ScanRule
{
	std::vector<ScanCriterion> criteria;
	// The rule's place in the World before sorting, so that a result names the same rule whatever
	// the scan order.
	int index;
};
struct ScanFact
{
	uint32_t key;
	bool is_string;
	uint32_t hash;
	double number;
};

void BM_plain_scan(benchmark::State &state)
{
	World world = make_world(static_cast<int>(state.range(0)));
	std::vector<ScanRule> rules;
	for (size_t r = 0; r < world.rules.size(); ++r) {
		ScanRule rule{{}, int(r)};
		for (const Criterion &c : world.rules[r].criteria) {
			bool memory = c.context == "user_memory" || c.context == "faction_memory";
			rule.criteria.push_back({hash_text(c.key.c_str()), c.op, c.string_value && !memory,
				hash_text(c.value.c_str()), std::atof(c.value.c_str()), memory, memory && c.memory});
		}
		rules.push_back(rule);
	}
	// With the longest rules first, the first rule that holds has the most criteria and the scan
	// can stop there. The stable sort keeps rules of equal length in World order.
	std::stable_sort(rules.begin(), rules.end(),
		[](const ScanRule &a, const ScanRule &b) { return a.criteria.size() > b.criteria.size(); });
	std::vector<std::vector<ScanFact>> queries;
	for (const auto &facts : world.queries) {
		std::vector<ScanFact> q;
		for (const Fact &f : facts)
			q.push_back({hash_text(f.key.c_str()), f.is_string, hash_text(f.text.c_str()), f.number});
		// The binary search in holds depends on this order.
		std::sort(q.begin(), q.end(), [](const ScanFact &a, const ScanFact &b) { return a.key < b.key; });
		queries.push_back(q);
	}
	auto holds = [](const ScanCriterion &c, const std::vector<ScanFact> &facts) {
		auto it = std::lower_bound(
			facts.begin(), facts.end(), c.key, [](const ScanFact &f, uint32_t key) { return f.key < key; });
		bool found = it != facts.end() && it->key == c.key;
		// A missing string fact fails both equality and inequality. For operator 6 the right side
		// is false, so the test holds when the hashes differ.
		if (c.string_value)
			return found && it->is_string && ((it->hash == c.hash) == (c.op == 0));
		// For a time difference, a stored 12 gives 30 - 12 = 18, which is then compared with the
		// criterion's value.
		double a = found ? (c.timediff ? 30.0 - it->number : it->number) : 0.0;
		// A missing fact is treated by kind: a time difference holds, an ordinary number fails,
		// and a plain memory value is compared as 0.
		if (!found && c.timediff)
			return true;
		if (!found && !c.memory)
			return false;
		return apply_operator(c.op, a, c.value);
	};
	size_t i = 0;
	for (auto _ : state) {
		const auto &facts = queries[i++ % QUERIES];
		int result = -1;
		for (const ScanRule &rule : rules) {
			bool all = true;
			for (const ScanCriterion &c : rule.criteria) {
				if (!holds(c, facts)) {
					all = false;
					break;
				}
			}
			if (all) {
				result = rule.index;
				break;
			}
		}
		benchmark::DoNotOptimize(result);
	}
	state.SetItemsProcessed(state.iterations());
}

// ---- through the Lua module ----

void push_criteria(lua_State *L, const Rule &rule)
{
	// Leaves one table on the stack: an array with a five-element array for each criterion,
	// holding context, key, operator, value and memory flag. The Lua type of the fourth element
	// carries what string_value says in C++.
	lua_createtable(L, static_cast<int>(rule.criteria.size()), 0);
	for (size_t i = 0; i < rule.criteria.size(); ++i) {
		const Criterion &c = rule.criteria[i];
		lua_createtable(L, 5, 0);
		lua_pushstring(L, c.context.c_str());
		lua_rawseti(L, -2, 1);
		lua_pushstring(L, c.key.c_str());
		lua_rawseti(L, -2, 2);
		lua_pushinteger(L, c.op);
		lua_rawseti(L, -2, 3);
		if (c.string_value)
			lua_pushstring(L, c.value.c_str());
		else
			lua_pushnumber(L, std::atof(c.value.c_str()));
		lua_rawseti(L, -2, 4);
		lua_pushboolean(L, c.memory);
		lua_rawseti(L, -2, 5);
		// The finished inner table is on top here, so this stores it in the outer table and pops
		// it.
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
}

void push_contexts(lua_State *L, const std::vector<Fact> &facts)
{
	// All five context tables are made, even when a query has no fact for one of them.
	lua_createtable(L, 5, 0);
	for (int context = 0; context < 5; ++context) {
		lua_newtable(L);
		for (const Fact &f : facts) {
			if (f.context != context)
				continue;
			if (f.is_string)
				lua_pushstring(L, f.text.c_str());
			else
				lua_pushnumber(L, f.number);
			lua_setfield(L, -2, f.key.c_str());
		}
		lua_rawseti(L, -2, context + 1);
	}
}

// Calls the function below its arguments on the stack. On success the results are left there; on
// an error the message is printed and popped, so no result remains.
bool call(lua_State *L, int arguments, int results)
{
	if (lua_pcall(L, arguments, results, 0) == 0)
		return true;
	std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
	lua_pop(L, 1);
	return false;
}

void BM_lua_query(benchmark::State &state)
{
	EngineSession session;
	engine::LoadedPlugin plugin;
	std::string error;
	if (!engine::load_plugin(LOREKEEP_PLUGIN_PATH, &plugin, &error)) {
		state.SkipWithError(error.c_str());
		return;
	}
	plugin.setup_runtime(engine::lookup_engine_api);
	lua_State *L = engine::engine_lua_state();
	World world = make_world(static_cast<int>(state.range(0)));
	lua_getglobal(L, "Lorekeep");
	// Kept as an absolute index, which stays valid while later pushes move the top.
	int module = lua_gettop(L);
	lua_getfield(L, module, "initialize");
	call(L, 0, 1);
	int store = lua_gettop(L);
	for (const Rule &rule : world.rules) {
		lua_getfield(L, module, "add_rule");
		lua_pushvalue(L, store);
		lua_pushstring(L, rule.name.c_str());
		lua_pushinteger(L, static_cast<lua_Integer>(rule.criteria.size()));
		push_criteria(L, rule);
		call(L, 4, 0);
	}
	lua_getfield(L, module, "sort_rules");
	lua_pushvalue(L, store);
	call(L, 1, 0);
	// The fact tables are built once ahead of the loop, so the timing covers the calls and not the
	// making of their arguments.
	lua_createtable(L, QUERIES, 0);
	int queries = lua_gettop(L);
	for (int q = 0; q < QUERIES; ++q) {
		push_contexts(L, world.queries[q]);
		lua_rawseti(L, queries, q + 1);
	}
	lua_getfield(L, module, "iterate_query");
	int iterate = lua_gettop(L);
	size_t i = 0;
	for (auto _ : state) {
		// The call consumes the function and its arguments, so each round pushes copies of the
		// values kept lower on the stack.
		lua_pushvalue(L, iterate);
		lua_pushvalue(L, store);
		lua_rawgeti(L, queries, static_cast<int>(i++ % QUERIES) + 1);
		lua_pushnumber(L, 30.0);
		call(L, 3, 1);
		// Without this pop the stack would grow by one result each iteration.
		lua_pop(L, 1);
	}
	state.SetItemsProcessed(state.iterations());
	lua_getfield(L, module, "destroy");
	lua_pushvalue(L, store);
	call(L, 1, 0);
	lua_settop(L, 0);
	// The plugin shuts down while the engine still runs, but is unloaded only after the engine has
	// stopped, so its code stays in memory throughout the stop.
	plugin.shutdown_runtime();
	engine::engine_stop();
	engine::unload_plugin(&plugin);
	engine::engine_start(engine::EngineOptions{}); // the session's stop finds a fresh engine
}

// A store meeting n keys that no criterion names, 64 new ones a query, from empty: the time a key
// costs should not grow with the keys already recorded.
void BM_unmatched_keys(benchmark::State &state)
{
	EngineSession session;
	bind_engine(engine::lookup_engine_api);
	reset_shared_tables();
	const auto wanted = static_cast<uint32_t>(state.range(0));
	std::vector<QueryFact> facts(MAX_NUMBER_FACTS);
	CriterionSpec spec = {"query_context", "known", OPERATOR_EQUAL, "1"};
	for (auto _ : state) {
		RuleStore *store = create_store(0, lorekeep_engine().allocator);
		add_rule(store, &spec, 1, "known");
		sort_rules(store);
		// Restarts with each new store, so every iteration records the same sequence of keys.
		uint32_t next_key = 1;
		while (store->unmatched_number_keys.size() < wanted) {
			// Multiplying by an odd number modulo 2^32 maps different counters to different keys,
			// so no key repeats within a store: 1 gives 2654435761 and 2 gives 1013904226.
			for (QueryFact &fact : facts)
				fact = number_fact(next_key++ * 2654435761u, 1.0, CONTEXT_QUERY);
			database_iterate_query_opt(
				store, {nullptr, facts.data(), nullptr}, {0, MAX_NUMBER_FACTS, 0}, 0.0);
		}
		destroy_store(store);
	}
	// Counts the keys asked for. The loop adds whole queries, so it can record slightly more: 1000
	// keys take 16 queries of 64, or 1024. Making and destroying the store are timed as well.
	state.SetItemsProcessed(state.iterations() * wanted);
	unbind_engine();
}

// The argument here is a number of keys; for the three benchmarks below it is the number of rules,
// equal in each so that their rows can be compared.
BENCHMARK(BM_unmatched_keys)->Arg(1000)->Arg(16000)->Arg(64000);
BENCHMARK(BM_plain_scan)->Arg(100)->Arg(1000)->Arg(4000);
BENCHMARK(BM_store_query)->Arg(100)->Arg(1000)->Arg(4000);
BENCHMARK(BM_lua_query)->Arg(100)->Arg(1000)->Arg(4000);

} // namespace

BENCHMARK_MAIN();
