-- The rule store through the script module: every operator, sort, contexts, memory facts,
-- random criteria, debug levels, destroy.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "support.lua")

expect(L.get_debug(), nil, "get_debug before initialize")
L.initialize_static_values()
local constants = {OPERATOR_EQUAL = 0, OPERATOR_LT = 1, OPERATOR_GT = 2, OPERATOR_NOT = 3, OPERATOR_LTEQ = 4,
                   OPERATOR_GTEQ = 5, OPERATOR_NOT_EQUAL = 6, OPERATOR_RAND = 7, RULE_MAX_NUM_CRITERIA = 12}
for name, value in pairs(constants) do expect(L[name], value, name) end
local EQ, LT, GT, NOT, LTEQ, GTEQ, NE, RAND = 0, 1, 2, 3, 4, 5, 6, 7

-- Number operators: one rule a key; a single fact picks the rule or nothing.
do
  local cases = {
    {EQ, 5, 5, true}, {EQ, 5, 4, false}, {LT, 5, 4, true}, {LT, 5, 5, false},
    {GT, 5, 6, true}, {GT, 5, 5, false}, {NOT, 5, 0, true}, {NOT, 5, 3, false},
    {LTEQ, 5, 5, true}, {LTEQ, 5, 6, false}, {GTEQ, 5, 5, true}, {GTEQ, 5, 4, false},
    {NE, 5, 4, true}, {NE, 5, 5, false}, {RAND, 0, 2, true}, {RAND, 0, 0, false},
    {EQ, 1, true, true}, {EQ, 0, false, true}, {EQ, 0.1, 0.1, false}, {EQ, 0.5, 0.5, true},
  }
  local rules = {}
  for i, c in ipairs(cases) do rules[i] = {"op" .. i, {crit("query_context", "k" .. i, c[1], c[2])}} end
  local store = store_with(rules)
  for i, c in ipairs(cases) do
    local result = L.iterate_query(store, {{}, {["k" .. i] = c[3]}}, 0)
    expect(result, c[4] and (i - 1) or nil, string.format("case %d (operator %d, %s vs %s)", i, c[1], tostring(c[3]), c[2]))
  end
  L.destroy(store)
end

-- A random criterion holds about as often as the fact's value says.
do
  local store = store_with({{"sometimes", {crit("query_context", "chance", RAND, 0)}}})
  local hits = 0
  for i = 1, 1000 do
    if L.iterate_query(store, {{chance = 0.25}}, 0) == 0 then hits = hits + 1 end
  end
  assert(hits > 180 and hits < 320, "a chance of 0.25 held " .. hits .. " times in 1000")
  L.destroy(store)
end

-- Strings: equal and not equal by hash; "5" as a string never equals the number 5.
do
  local store = store_with({
    {"is_bob", {crit("query_context", "who", EQ, "bob")}},
    {"not_bob", {crit("query_context", "who2", NE, "bob")}},
    {"five_text", {crit("query_context", "count", EQ, "5")}},
  })
  expect(L.iterate_query(store, {{}, {who = "bob"}}, 0), 0, "who == bob")
  expect(L.iterate_query(store, {{}, {who = "ann"}}, 0), nil, "who == ann")
  expect(L.iterate_query(store, {{}, {who2 = "ann"}}, 0), 1, "who2 ~= bob")
  expect(L.iterate_query(store, {{}, {who2 = "bob"}}, 0), nil, "who2 ~= bob with bob")
  expect(L.iterate_query(store, {{}, {count = "5"}}, 0), 2, "count == '5'")
  expect(L.iterate_query(store, {{}, {count = 5}}, 0), nil, "count == 5 as a number")
  L.destroy(store)
end

-- A string value with LT is reported and leaves its rule unmatchable.
do
  EngineHost.clear_log()
  local store = store_with({{"bad", {crit("query_context", "who", LT, "bob")}}})
  expect_logged("Rule has invalid string operation `LT`. Context `query_context`, string `who`, argument `bob`", "error")
  expect(L.iterate_query(store, {{who = "bob"}}, 0), nil, "rule with a dropped criterion")
  L.destroy(store)
end

-- Contexts do not matter outside memory; several context tables; all criteria must hold.
do
  local store = store_with({
    {"greet", {crit("query_context", "concept", EQ, "greeting")}},
    {"greet_hurt", {crit("query_context", "concept", EQ, "farewell"), crit("user_context", "health", LT, 50)}},
    {"elsewhere", {crit("somewhere_else", "level", GTEQ, 3)}},
  })
  expect(L.iterate_query(store, {{concept = "greeting"}}, 0), 0, "query criterion from the global context")
  expect(L.iterate_query(store, {{health = 10}, {concept = "farewell"}, {}}, 0), 1, "two contexts")
  expect(L.iterate_query(store, {{health = 90}, {concept = "farewell"}}, 0), nil, "one criterion fails")
  expect(L.iterate_query(store, {{}, {}, {level = 4}}, 0), 2, "unknown context name still matches by key")
  expect(L.iterate_query(store, {{}, "not a table", {level = 4}}, 0), 2, "non-table entries are passed over")
  L.destroy(store)
end

-- Memory criteria: judged on 0 without facts, time differences, kinds by context.
do
  local store = store_with({
    {"user_lt", {crit("user_memory", "met", LT, 5)}},
    {"user_gt", {crit("user_memory", "met2", GT, 5)}},
    {"since", {crit("user_memory", "last_seen", GT, 10, true)}},
    {"faction", {crit("faction_memory", "war", EQ, 3)}},
  })
  -- No memory facts: user_lt (0 < 5) and since (time differences always hold) are candidates.
  local seen = {}
  for i = 1, 40 do
    local r = L.iterate_query(store, {}, 0)
    assert(r == 0 or r == 2, "only user_lt and since hold without facts, got " .. tostring(r))
    seen[r] = true
  end
  assert(seen[0] and seen[2], "both candidates are drawn")
  -- A timediff fact: 20 - 5 = 15 > 10 holds; 12 - 5 = 7 does not. met = 9 rules out user_lt.
  expect(L.iterate_query(store, {{}, {}, {}, {last_seen = 5, met = 9}}, 20), 2, "timediff holds")
  expect(L.iterate_query(store, {{}, {}, {}, {last_seen = 5, met = 9}}, 12), nil, "timediff fails")
  -- The faction criterion sees only faction facts.
  expect(L.iterate_query(store, {{}, {}, {}, {war = 3, met = 9, last_seen = 100}, {}}, 101), nil, "user fact")
  expect(L.iterate_query(store, {{}, {}, {}, {met = 9, last_seen = 100}, {war = 3}}, 101), 3, "faction fact")
  L.destroy(store)
end

-- A key once given as a number fact without number criteria still reaches string criteria.
do
  local store = store_with({{"happy", {crit("query_context", "mood", EQ, "happy")}}})
  expect(L.iterate_query(store, {{mood = 3}}, 0), nil, "number fact on a string key")
  expect(L.iterate_query(store, {{mood = "happy"}}, 0), 0, "string fact after the number fact")
  L.destroy(store)
end

-- A key once met without criteria of its family stays ignored, also for rules added later.
do
  local store = store_with({{"first", {crit("query_context", "k", EQ, 1)}}})
  expect(L.iterate_query(store, {{later = 1}}, 0), nil, "no criteria on `later` yet")
  expect(L.add_rule(store, "later", 1, {crit("query_context", "later", EQ, 1)}), 1, "rule added after the query")
  L.sort_rules(store)
  expect(L.iterate_query(store, {{later = 1}}, 0), nil, "the fact is still dropped")
  L.destroy(store)
end

-- Sort statistics.
do
  EngineHost.clear_log()
  local store = store_with({
    {"a", {crit("query_context", "x", EQ, "y"), crit("query_context", "n", GT, 1)}},
    {"b", {crit("user_memory", "m", LT, 1), crit("faction_memory", "f", LT, 1, true), crit("query_context", "s", LT, "t")}},
    {"empty", {}},
  })
  for _, line in ipairs({"Num rules: 3", "Total number of criteria: 5", "Num STRING criteria: 1",
                         "Num NUMBER criteria: 1", "Num MemoryFactionNumber criteria: 0",
                         "Num MemoryFactionTimediff criteria: 1", "Num MemoryUserNumber criteria: 1",
                         "Num MemoryUserTimediff criteria: 0"}) do
    expect_logged(line, "info")
  end
  -- The rule without criteria never matches, whatever the facts.
  expect(L.iterate_query(store, {{x = "y", n = 2}}, 0), 0, "rule a")
  L.destroy(store)
end

-- Sixty-five matching rules: the limit is reported once and only the first 64 are drawn.
do
  local rules = {}
  for i = 1, 65 do rules[i] = {"many" .. i, {crit("query_context", "topic", EQ, "weather")}} end
  local store = store_with(rules)
  EngineHost.clear_log()
  for i = 1, 200 do
    local r = L.iterate_query(store, {{topic = "weather"}}, 0)
    assert(r >= 0 and r <= 63, "drawn rule " .. r .. " is beyond the first 64")
  end
  expect_logged("ERROR: Max number of rules hit!", "info", 200)
  L.destroy(store)
end

-- Debug levels and the rule dump.
do
  L.set_debug(7)
  expect(L.get_debug(), nil, "get_debug without a store")
  local store = store_with({
    {"greet", {crit("query_context", "concept", EQ, "greeting"), crit("query_context", "mood", GT, 2),
               crit("user_memory", "met", LT, 1)}},
  })
  expect(L.get_debug(), 3, "level clamped to 3, taken by the new store")
  L.set_debug(-1)
  expect(L.get_debug(), 0, "level clamped to 0")
  L.set_debug(2)
  EngineHost.clear_log()
  expect(L.iterate_query(store, {{}, {concept = "greeting", mood = 3}}, 3), 0, "debug query")
  local expected = {
    "=====================  ITERATE QUERY ============================================",
    "Suitable rule [0] found: `greet`  criteria: 3",
    "",
    "Returning rule [0]: `greet`",
    "",
    "QueryContexts  [gametime: `3.000000`]:",
    "[query_context] `concept` `greeting`",
    "[query_context] `mood` `3.000000`",
    "",
    "Rule Critera:",
    "[X] String: `concept` EQ `greeting`.",
    "[X] Number: `mood` GT `2.000000`.",
    "[X] Memory: `met` LT `1.000000`.",
    "",
  }
  local texts = log_texts()
  expect(#texts, #expected, "dump line count")
  for i, text in ipairs(expected) do expect(texts[i], text, "dump line " .. i) end

  L.set_debug(1)
  EngineHost.clear_log()
  L.iterate_query(store, {{}, {concept = "greeting", mood = 3}}, 3)
  expect(#log_texts(), 2, "level 1 logs the returned rule only")

  EngineHost.clear_log()
  L.debug_rule("nope")
  expect_logged("Debug rule. Couldn't find rule `nope`.", "error")
  expect(#log_texts(), 1, "no dump for an unknown rule")
  EngineHost.clear_log()
  L.debug_rule("greet")
  expect_logged("Debug rule `greet`.", "info")
  expect_logged("[X] String: `concept` EQ `greeting`.", "info")

  -- Destroying the current store forgets it.
  L.destroy(store)
  expect(L.get_debug(), nil, "get_debug after the current store is destroyed")
  L.set_debug(0)
end

-- Profiler scopes of a query.
do
  local before = EngineHost.scope_count("database_iterate_query_opt")
  local store = store_with({{"r", {crit("query_context", "k", EQ, 1)}}})
  L.iterate_query(store, {{k = 1}}, 0)
  expect(EngineHost.scope_count("database_iterate_query_opt"), before + 1, "outer scope")
  expect(EngineHost.profiler_depth(), 0, "scopes closed")
  L.destroy(store)
end

expect(EngineHost.outstanding("lorekeep_plugin") > 0, true, "fact lists held until shutdown")
