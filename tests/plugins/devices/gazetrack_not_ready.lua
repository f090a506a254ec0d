-- With the engine's readiness gate closed: no module, no tracker calls, updates do nothing.
local t = require("device_test")
assert(Tobii == nil)
function on_shutdown()
  assert(#t.journal("TOBII_JOURNAL") == 0)
  assert(EngineHost.scope_count("Tobii::update()") == 0)
end
