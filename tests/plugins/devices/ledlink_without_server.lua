-- Without a CUE server the module has no functions.
local t = require("device_test")
assert(t.logged("Setup CorsairCUE") and t.logged("No Corsair CUE server found"))
assert(CorsairCUE == nil)
assert(#t.matching(t.journal("CUE_JOURNAL"), "CorsairGetDeviceCount") == 0)
function on_shutdown()
  assert(t.logged("Shutdown CorsairCUE"))
  assert(EngineHost.outstanding("CorsairCUE") == 0)
end
