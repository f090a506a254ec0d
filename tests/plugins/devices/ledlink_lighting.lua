-- CorsairCUE against the CUE stand-in: handshake report, devices, LED positions, control,
-- and colours handed to the SDK by the worker thread in the order they were queued.
local t = require("device_test")
local CUE = CorsairCUE

assert(t.logged("Setup CorsairCUE"))
assert(t.logged("CorsairProtocolDetails:\nSDK Version: 3.0.1\nServer Version: 3.0.2\nSDK Protocol Version: 3\n" ..
                "Server Protocol Version: 4\nBreaking Changes: false"))
assert(t.logged("2 devices"))
assert(t.logged("Device 1:\nType: CDT_Keyboard\nModel: K 70\nPhysical Layout: 1\nLogical Layout: 2\nMask: 1\nLED Count: 3"))
assert(t.logged("Device 2:\nType: CDT_Headset\nModel: unknown\nPhysical Layout: 0\nLogical Layout: 0\nMask: 0\nLED Count: 1"))

assert(CUE.num_devices() == 2)
assert(CUE.request_control() == 1)
assert(CUE.release_control() == 1)
assert(CUE.led_id("A") == 100 and CUE.led_id("Bee") == 101)

local leds = CUE.get_led_ids()
assert(#leds == 3 and t.count_keys(leds) == 3)
local first = leds[1]
assert(first.led_id == 100 and first.top == 1 and first.left == 2 and first.height == 3 and first.width == 4)
assert(leds[3].top == -1, "truncated toward zero")
local again = CUE.get_led_ids()
for i = 1, 3 do
  for _, k in ipairs({ "led_id", "left", "top", "width", "height" }) do assert(again[i][k] == leds[i][k]) end
end
local headset = CUE.get_led_ids(1)
assert(#headset == 1 and headset[1].led_id == 200 and headset[1].width == 8)
assert(CUE.get_led_ids(5) == nil)

local function colour_lines()
  return t.matching(t.journal("CUE_JOURNAL"), "CorsairSetLedsColors")
end

-- The first batch keeps the worker in the SDK for 300 ms; meanwhile two calls queue colours,
-- which the worker's next cycle sends together, in queue order.
CUE.set_colors({ [100] = Color(255, 255.9, 0, 1) })
assert(t.wait_for(function() return #colour_lines() == 1 end, 10), "first batch sent")
CUE.set_colors({ [101] = Color(0, 1, 2, 3) })
CUE.set_colors({})
CUE.set_colors({ [100] = Color(0, 7, 8, 9), [101] = Color(0, 10, 11, 12) })
assert(t.wait_for(function() return #colour_lines() == 2 end, 10), "second batch sent")

-- Expected order of the last table is the walk order of the same table.
local last = { [100] = Color(0, 7, 8, 9), [101] = Color(0, 10, 11, 12) }
local walked = ""
for id, c in pairs(last) do walked = walked .. string.format(" [%d %d %d %d]", id, c[2], c[3], c[4]) end

function on_shutdown()
  assert(t.logged("Shutdown CorsairCUE"))
  local lines = t.journal("CUE_JOURNAL")
  local worker = t.matching(lines, "[other thread]")
  t.expect_lines(worker, {
    "[other thread] CorsairSetLedsColors 1 [100 255 0 1] -> true",
    "[other thread] CorsairGetLastError -> 0",
    "[other thread] CorsairSetLedsColors 3 [101 1 2 3]" .. walked .. " -> true",
    "[other thread] CorsairGetLastError -> 0",
  }, "worker calls")
  assert(#t.matching(lines, "CorsairSetLedsColors") == 2, "colours only ever come from the worker")
end
