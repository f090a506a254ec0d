-- A guard at the city gate answers the player. Each rule is one line the guard can say; the
-- game asks the store which line fits what it knows right now.
Lorekeep.initialize_static_values()
local L = Lorekeep
local EQ, LT, GT, GTEQ, NE = L.OPERATOR_EQUAL, L.OPERATOR_LT, L.OPERATOR_GT, L.OPERATOR_GTEQ, L.OPERATOR_NOT_EQUAL

local store = L.initialize()
local lines = {}
local function say(line, criteria)
  local index = L.add_rule(store, line, #criteria, criteria)
  lines[index] = line
end

-- The lines exclude each other, so each situation has one answer; where several fit, the store
-- picks one at random.
local greeting = {"query_context", "concept", EQ, "greeting", false}
local healthy = {"user_context", "health", GTEQ, 25, false}
local daytime = {"global_context", "time_of_day", NE, "night", false}
say("Halt! State your business.",
    {greeting, healthy, daytime, {"user_memory", "met_guard", GT, 600, true}, {"faction_memory", "at_war", EQ, 0, false}})
say("Back again? Go on through.",
    {greeting, healthy, daytime, {"user_memory", "met_guard", LT, 600, true}, {"user_memory", "times_met", GTEQ, 1, false}})
say("You look half dead. The temple is up the hill.", {greeting, {"user_context", "health", LT, 25, false}})
say("Gates are shut after dark. Come back at dawn.",
    {greeting, healthy, {"global_context", "time_of_day", EQ, "night", false}})
say("Your kind isn't welcome here while the war lasts.",
    {greeting, healthy, daytime, {"faction_memory", "at_war", EQ, 1, false}, {"user_context", "faction", EQ, "north", false}})
say("Fine weather for a change.",
    {{"query_context", "concept", EQ, "weather", false}, {"global_context", "raining", EQ, 0, false}})
say("Rain again. Of course.",
    {{"query_context", "concept", EQ, "weather", false}, {"global_context", "raining", EQ, 1, false}})
L.sort_rules(store)

local function ask(title, contexts, time)
  local index = L.iterate_query(store, contexts, time)
  print(string.format("%-36s -> %s", title, index and lines[index] or "(the guard says nothing)"))
end

print("")
ask("first visit, noon", {{time_of_day = "noon"}, {concept = "greeting"}, {health = 90, faction = "south"}}, 1000)
ask("second visit five minutes later", {{time_of_day = "noon"}, {concept = "greeting"},
    {health = 90, faction = "south"}, {met_guard = 1000, times_met = 1}}, 1300)
ask("badly hurt", {{time_of_day = "noon"}, {concept = "greeting"}, {health = 10, faction = "south"},
    {met_guard = 0, times_met = 1}}, 5000)
ask("at night", {{time_of_day = "night"}, {concept = "greeting"}, {health = 90, faction = "south"},
    {met_guard = 0, times_met = 1}}, 5000)
ask("northerner during the war", {{time_of_day = "noon"}, {concept = "greeting"}, {health = 90, faction = "north"},
    {met_guard = 0, times_met = 1}, {at_war = 1}}, 5000)
ask("small talk, rain", {{raining = true}, {concept = "weather"}}, 5000)
ask("small talk, dry", {{raining = false}, {concept = "weather"}}, 5000)
ask("something the guard has no line for", {{}, {concept = "trade"}}, 5000)
print("")
L.destroy(store)
