-- Wrong, missing and extra arguments for every script function, forged and stale stores, and
-- more rules, criteria and facts than the tables hold. Nothing may crash; errors are logged.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "support.lua")
local EQ, LT = 0, 1

local function errors_logged()
  local n = 0
  for _, line in ipairs(EngineHost.log()) do if line.level == "error" then n = n + 1 end end
  return n
end

-- Each call gives no result and logs one error.
local function rejects(what, f, ...)
  EngineHost.clear_log()
  local results = {f(...)}
  expect(#results, 0, what .. ": results")
  expect(errors_logged(), 1, what .. ": errors logged")
end

L.initialize_static_values(1, 2, 3)
expect(L.get_debug(1, 2), nil, "get_debug with extra arguments and no store")
L.set_debug("x")
L.set_debug()
L.set_debug({})
L.debug_rule("no store yet")

-- A store that cannot be allocated is not made.
EngineHost.fail_allocations(1)
rejects("initialize without memory", L.initialize)

local store = L.initialize("not a number")
expect(type(store), "userdata", "initialize with a text argument")
local forged = EngineHost.light_userdata(0x1234)

-- Stores that initialize did not make.
for _, bad in ipairs({{"nil", nil}, {"number", 12}, {"text", "store"}, {"table", {}}, {"forged", forged},
                      {"null", EngineHost.light_userdata(0)}, {"full userdata", io.stdout}}) do
  rejects("add_rule on a " .. bad[1] .. " store", L.add_rule, bad[2], "r", 1, {crit("query_context", "k", EQ, 1)})
  rejects("iterate_query on a " .. bad[1] .. " store", L.iterate_query, bad[2], {{k = 1}}, 0)
  rejects("sort_rules on a " .. bad[1] .. " store", L.sort_rules, bad[2])
end
rejects("destroy of a forged store", L.destroy, forged)
EngineHost.clear_log()
L.destroy(nil)
L.destroy()
expect(errors_logged(), 0, "destroy of nothing does nothing")

-- Bad rules are not added: name, count, lists, texts.
local good = crit("query_context", "k", EQ, 1)
rejects("add_rule without a name", L.add_rule, store, nil, 1, {good})
rejects("add_rule with a table name", L.add_rule, store, {}, 1, {good})
rejects("add_rule with 13 criteria", L.add_rule, store, "r", 13, {good, good, good, good, good, good, good, good,
                                                                  good, good, good, good, good})
rejects("add_rule with a negative count", L.add_rule, store, "r", -1, {good})
rejects("add_rule with a text count", L.add_rule, store, "r", "two", {good})
rejects("add_rule without a count", L.add_rule, store, "r")
rejects("add_rule with fewer lists than the count", L.add_rule, store, "r", 3, {good, good})
rejects("add_rule with a non-table list", L.add_rule, store, "r", 1, "criteria")
rejects("add_rule with a non-table criterion", L.add_rule, store, "r", 1, {"context"})
rejects("add_rule without a context", L.add_rule, store, "r", 1, {{nil, "k", EQ, 1, false}})
rejects("add_rule without a key", L.add_rule, store, "r", 1, {{"query_context", nil, EQ, 1, false}})
rejects("add_rule without a value", L.add_rule, store, "r", 1, {{"query_context", "k", EQ}})
rejects("add_rule with a boolean value", L.add_rule, store, "r", 1, {{"query_context", "k", EQ, true}})
rejects("add_rule with a table key", L.add_rule, store, "r", 1, {{"query_context", {}, EQ, 1}})

-- Operators above 7 are dropped with an error; the rule exists but never matches.
EngineHost.clear_log()
expect(L.add_rule(store, "op9", 1, {crit("query_context", "k9", 9, 1)}), 0, "rule with operator 9")
expect(L.add_rule(store, "op-1", 1, {crit("query_context", "k9", -1, 1)}), 1, "rule with operator -1")
expect(L.add_rule(store, "memory_op", 1, {crit("user_memory", "k9", 300, 1)}), 2, "memory rule with operator 300")
expect(errors_logged(), 3, "three invalid operators reported")
-- A number name is taken in its text form; a name of 200 characters is kept to 128 bytes.
expect(L.add_rule(store, 42, 1, {crit("query_context", "k42", EQ, 1)}), 3, "number name")
local long_name = string.rep("n", 200)
expect(L.add_rule(store, long_name, 1, {crit("query_context", "klong", EQ, 1, false, "extra")}, "extra"), 4, "long name")
expect(L.add_rule(store, "zero", 0), 5, "rule without criteria and without a list")
L.sort_rules(store, "extra")
expect(L.iterate_query(store, {{k9 = 1}}, 0), nil, "invalid operators never match")
expect(L.iterate_query(store, {{k42 = 1}}, 0), 3, "rule named by a number")
L.set_debug(2)
expect(L.iterate_query(store, {{klong = 1}}, 0), 4, "rule with a long name at debug level 2")
L.debug_rule(long_name)
L.debug_rule(42)
L.set_debug(0)
-- Messages are cut to 255 characters.
EngineHost.clear_log()
L.debug_rule(string.rep("q", 300))
local cut = EngineHost.log()
expect(#cut, 1, "one message for a long unknown name")
expect(#cut[1].text, 255, "message length")
expect(cut[1].text, ("Debug rule. Couldn't find rule `" .. string.rep("q", 300)):sub(1, 255), "message start")
rejects("debug_rule without a name", L.debug_rule)
rejects("debug_rule with a table", L.debug_rule, {})

-- Context tables with keys that are not texts, values of every type, nested tables.
EngineHost.clear_log()
local odd = {[1] = 5, [2.5] = 1, [true] = 3, [print] = 4, k42 = 1, nested = {k42 = 1}, f = print, u = io.stdout,
             l = forged}
expect(L.iterate_query(store, {odd}, 0), 3, "non-text keys are passed over")
expect(L.iterate_query(store, {1, "x", odd}, 0), 3, "context entries that are not tables")
expect(L.iterate_query(store, "contexts", 0), nil, "contexts that are not a list")
expect(L.iterate_query(store, nil, "time"), nil, "no contexts")
local ten = {}
for i = 1, 9 do ten[i] = {} end
ten[10] = {k42 = 1}
expect(L.iterate_query(store, ten, 0), 3, "a fact in the tenth context")
EngineHost.clear_log()
L.debug_rule(42)
expect_logged("[unknown] `k42` `1.000000`", "info")
ten[9] = {k42 = 1}
expect(L.iterate_query(store, ten, 0), 3, "a key in two context tables counts its criterion once")
expect(errors_logged(), 0, "odd facts are no errors")

-- More facts than the lists hold: dropped with one warning a query.
local many = {}
for i = 1, 100 do many["s" .. i] = "text" end
for i = 1, 100 do many["n" .. i] = i end
local memory = {}
for i = 1, 200 do memory["m" .. i] = i end
EngineHost.clear_log()
L.iterate_query(store, {many, {}, {}, memory}, 0)
local warnings = 0
for _, line in ipairs(EngineHost.log()) do if line.level == "warning" then warnings = warnings + 1 end end
expect(warnings, 1, "one warning for dropped facts")
expect_logged("Query holds too many facts; dropped 36 string, 36 number and 72 memory facts.", "warning")

-- Stale stores after destroy.
local second = L.initialize()
L.destroy(second)
rejects("add_rule on a destroyed store", L.add_rule, second, "r", 1, {good})
rejects("iterate_query on a destroyed store", L.iterate_query, second, {{k = 1}}, 0)
rejects("destroy twice", L.destroy, second)
expect(L.get_debug(), nil, "the destroyed store was current")
L.set_debug(3)
L.debug_rule("op9")

-- At most 4096 rules: the 4097th is refused.
local full = L.initialize(10)
for i = 1, 4096 do
  assert(L.add_rule(full, "rule" .. i, 1, {crit("query_context", "key" .. i, EQ, "value" .. i)}) == i - 1)
end
rejects("add_rule past 4096 rules", L.add_rule, full, "one too many", 1, {good})
L.sort_rules(full)
expect(L.iterate_query(full, {{key4096 = "value4096"}}, 0), 4095, "the last rule")
L.set_debug(2)
expect(L.iterate_query(full, {{key4096 = "value4096"}}, 0), 4095, "dump past the string table's room")
L.set_debug(0)
L.destroy(full)
L.destroy(store)

-- A count given as numeric text is its number, as the script runtime converts it.
local texts = L.initialize()
EngineHost.clear_log()
expect(L.add_rule(texts, "one", "1", {crit("query_context", "k", EQ, 1)}), 0, "add_rule with the count \"1\"")
expect(L.add_rule(texts, "two", " 2 ", {crit("query_context", "k", EQ, 1), crit("query_context", "j", EQ, 2)}), 1,
       "add_rule with the count \" 2 \"")
expect(errors_logged(), 0, "numeric text counts are no errors")
L.sort_rules(texts)
expect(L.iterate_query(texts, {{j = 2}}, 0), nil, "the second rule needs both of its criteria")
L.destroy(texts)
expect(EngineHost.outstanding("lorekeep_plugin") > 0, true, "only the fact lists are left")

function on_shutdown()
  -- After shutdown the module touches nothing.
  expect(L.initialize(), nil, "initialize after shutdown")
  L.add_rule(forged, "r", 1, {good})
  L.iterate_query(forged, {}, 0)
  L.set_debug(1)
  expect(L.get_debug(), nil, "get_debug after shutdown")
end
