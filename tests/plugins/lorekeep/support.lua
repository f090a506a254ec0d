-- Helpers shared by the lorekeep scripts.
L = Lorekeep

function crit(context, key, op, value, memory)
  return {context, key, op, value, memory or false}
end

function expect(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)), 2)
  end
end

-- Captured log lines with this exact text (and level, when given).
function log_count(text, level)
  local n = 0
  for _, line in ipairs(EngineHost.log()) do
    if line.text == text and line.system == "Dialogue" and (level == nil or line.level == level) then n = n + 1 end
  end
  return n
end

function expect_logged(text, level, times)
  expect(log_count(text, level), times or 1, "log line `" .. text .. "`")
end

function log_texts()
  local texts = {}
  for _, line in ipairs(EngineHost.log()) do texts[#texts + 1] = line.text end
  return texts
end

-- A fresh store with the given rules {name, criteria}; sorted.
function store_with(rules)
  local store = L.initialize()
  for i, rule in ipairs(rules) do
    expect(L.add_rule(store, rule[1], #rule[2], rule[2]), i - 1, "index of rule " .. rule[1])
  end
  L.sort_rules(store)
  return store
end
