-- Every CorsairCUE function with wrong arguments, and with SDK calls that fail: nothing raises,
-- failures are logged with their error names, and after shutdown nothing is done.
local t = require("device_test")
local CUE = CorsairCUE
local odd = { nil, true, {}, print, EngineHost.light_userdata(8), "text", 1e300, -1, 0/0 }

for _, a in pairs(odd) do
  CUE.num_devices(a)
  assert(CUE.request_control(a) == 0)
  assert(CUE.release_control(a) == 0)
  CUE.set_colors(a)
  CUE.get_led_ids(a)
  CUE.led_id(a)
end
assert(CUE.led_id() == nil and CUE.led_id({}) == nil)
assert(CUE.led_id("") == 0)
assert(t.logged("CorsairRequestControl failed with error code '2' ('CE_NoControl')"))
assert(t.logged("CorsairReleaseControl failed with error code '7' ('unknown error')"))
assert(t.logged("CorsairGetLedIdForKeyName failed with error code '5' ('CE_InvalidArguments')"))

-- Odd keys and values: keys read as integers (0 when not numbers), values that are no colour give 0.
CUE.set_colors({ "a", x = 1, [2.9] = Color(0, 1e300, -1e300, 0/0), [{}] = true })
assert(t.wait_for(function() return #t.matching(t.journal("CUE_JOURNAL"), "CorsairSetLedsColors") == 1 end, 10))
local function sent_error() return t.logged("CorsairSetLedsColors failed with error code '4' ('CE_IncompatibleProtocol')") end
assert(t.wait_for(sent_error, 10))

function on_shutdown()
  assert(CUE.num_devices() == nil and CUE.get_led_ids() == nil and CUE.led_id("A") == nil)
  CUE.set_colors({ [1] = Color(0, 1, 1, 1) })
  assert(EngineHost.outstanding("CorsairCUE") == 0)
end
