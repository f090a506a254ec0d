-- Helpers of the device plug-in scripts: the stand-in's journal and the engine log.
local device_test = {}

function device_test.read_lines(path)
  local lines = {}
  local file = io.open(path, "r")
  if not file then return lines end
  for line in file:lines() do lines[#lines + 1] = line end
  file:close()
  return lines
end

-- Fails with both lists when the journal differs from `expected`.
function device_test.expect_lines(actual, expected, what)
  local same = #actual == #expected
  for i = 1, math.max(#actual, #expected) do
    if actual[i] ~= expected[i] then same = false end
  end
  if not same then
    error((what or "journal") .. " differs\n--- expected\n" .. table.concat(expected, "\n") ..
          "\n--- actual\n" .. table.concat(actual, "\n"), 2)
  end
end

function device_test.journal(variable)
  return device_test.read_lines(assert(os.getenv(variable), variable .. " is not set"))
end

-- Lines of the journal that contain `pattern` (plain text).
function device_test.matching(lines, pattern)
  local found = {}
  for _, line in ipairs(lines) do
    if line:find(pattern, 1, true) then found[#found + 1] = line end
  end
  return found
end

function device_test.logged(text)
  for _, line in ipairs(EngineHost.log()) do
    if line.text == text then return true end
  end
  return false
end

-- Busy-waits (the script thread has no sleep) until `ready()` or the deadline.
function device_test.wait_for(ready, seconds)
  local deadline = os.clock() + seconds
  while not ready() do
    if os.clock() > deadline then return false end
  end
  return true
end

function device_test.count_keys(t)
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  return n
end

return device_test
