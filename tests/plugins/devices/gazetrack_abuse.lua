-- Tobii with wrong arguments: the getters ignore them; the setters raise only the Lua library's
-- argument errors and "Invalid float in get_float.".
local T = Tobii
local odd = { nil, true, {}, print, EngineHost.light_userdata(8), "text", 1e300, -1, 0/0 }

for _, a in pairs(odd) do
  assert(select("#", T.get_gaze_point(a)) == 2)
  assert(select("#", T.get_aim_at_gaze_point(a, a)) == 2)
  assert(select("#", T.get_extended_view(a)) == 2)
  assert(type(T.get_time_since_last_gaze_point(a)) == "number")
  assert(type(T.get_is_connected(a)) == "boolean")
end

local function raises(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok and message:find(pattern, 1, true), tostring(message))
end
raises("number expected, got no value", T.set_extended_view_responsiveness)
raises("number expected, got table", T.set_extended_view_responsiveness, {})
raises("number expected, got string", T.set_extended_view_responsiveness, "fast")
raises("Invalid float in get_float.", T.set_extended_view_responsiveness, 0/0)
raises("Invalid float in get_float.", T.set_extended_view_responsiveness, -math.huge)
raises("Invalid float in get_float.", T.set_extended_view_responsiveness, -3.4028235e38)
T.set_extended_view_responsiveness("0.5")   -- a numeric text is a number to the library
T.set_extended_view_responsiveness(math.huge)
raises("boolean expected, got no value", T.set_extended_view_use_head_tracking)
raises("boolean expected, got number", T.set_extended_view_use_head_tracking, 1)
raises("boolean expected, got nil", T.set_extended_view_use_head_tracking, nil)
T.set_extended_view_use_head_tracking(false, "extra")
