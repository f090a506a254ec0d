-- Without the library beside the plug-in, or with one that lacks an entry point: no module, no
-- setup or shutdown message.
local t = require("device_test")
assert(RazerChroma == nil)
assert(not t.logged("Setup Razer Chroma"))
assert(t.logged("Setup Razer Chroma data compiler"))
function on_shutdown()
  assert(not t.logged("Shutdown Razer Chroma"))
end
