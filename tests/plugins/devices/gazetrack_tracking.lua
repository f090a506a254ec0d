-- Tobii against the eye-tracker stand-in: three updates (100, 0 and 3 samples), the values the
-- module reads back, and the settings records the setters send.
local t = require("device_test")
local T = Tobii

local function near(a, b) return math.abs(a - b) < 1e-5 end
local function journal() return t.journal("TOBII_JOURNAL") end

local functions = 0
for _ in pairs(T) do functions = functions + 1 end
assert(functions == 7)
assert(T.get_is_connected() == true)
assert(near(T.get_time_since_last_gaze_point(), 0.25))
local x, y = T.get_gaze_point()
assert(x == 0 and y == 0)

local seen = {}
function on_update(i)
  local gx, gy = T.get_gaze_point()
  local yaw, pitch = T.get_extended_view()
  seen[i] = { gx, gy, yaw, pitch, T.get_aim_at_gaze_point() }
  if i == 2 then T.set_extended_view_use_head_tracking(true) end
end

function on_shutdown()
  -- Update 1: the newest 64 of 100 samples reach the interaction, clamped; the latest keeps 1.5.
  assert(near(seen[1][1], 1.5) and near(seen[1][2], -0.01))
  assert(seen[1][3] == 30 and near(seen[1][4], 6), "pitch times 0.6 while head tracking is off")
  assert(seen[3][3] == 30 and near(seen[3][4], 5), "pitch halved while head tracking is on")
  assert(seen[1][5] > -0.48 and seen[1][5] < 1.5, "aim filter starts at the first sample and follows the rest")
  -- Update 2 has no samples: the latest point stays.
  assert(near(seen[2][1], 1.5) and near(seen[2][2], -0.01))
  -- Update 3: NaN stays in the latest point as the API gave it.
  assert(seen[3][1] == 0.25 and seen[3][2] == 0.75)

  local lines = journal()
  t.expect_lines(t.matching(lines, "UpdateInteraction"), {
    "UpdateInteraction 64 first (0.24, 0.62) last (1, -0.01) poses 2 rate 2",
    "UpdateInteraction 0 poses 1 rate 2",
    "UpdateInteraction 3 first (0.5, 0.5) last (0.25, 0.75) poses 1 rate 2",
  }, "interaction")
  local aim = t.matching(lines, "UpdateAimAtGazeFilter")
  assert(#aim == 3 and aim[1]:find("^UpdateAimAtGazeFilter 100 0.05") and aim[2]:find("^UpdateAimAtGazeFilter 0 "))
  t.expect_lines(t.matching(lines, "Settings"), {
    "UpdateInfiniteScreenSettings 12=0.75 32=0.3 36=0.75 40=0.75 44=0.4 64=0.6 68=0",      -- 0.3: field 64 = 0.6
    "UpdateInfiniteScreenGazeOnlySettings 12=1 32=0.3 36=0.3 40=0.5 44=0.75 64=0 68=0",
    "UpdateInfiniteScreenSettings 12=0.75 32=0.7 36=0.75 40=0.75 44=0.4 64=1 68=0",        -- 0.7: field 64 = 1
    "UpdateInfiniteScreenGazeOnlySettings 12=1 32=0.7 36=0.3 40=0.5 44=0.75 64=0 68=0",
    "UpdateInfiniteScreenSettings 12=1 32=0.7 36=0.3 40=0.5 44=0.75 64=0 68=0",            -- head tracking off
    "UpdateInfiniteScreenSettings 12=1 32=0.7 36=0.3 40=0.5 44=0.75 64=0 68=0",            -- 0.7 while off
    "UpdateInfiniteScreenGazeOnlySettings 12=1 32=0.7 36=0.3 40=0.5 44=0.75 64=0 68=0",
    "UpdateInfiniteScreenSettings 12=0.75 32=0.7 36=0.75 40=0.75 44=0.4 64=1 68=0",        -- on
    "UpdateInfiniteScreenSettings 12=1 32=0.7 36=0.3 40=0.5 44=0.75 64=0 68=0",            -- off
    "UpdateInfiniteScreenSettings 12=0.75 32=0.7 36=0.75 40=0.75 44=0.4 64=1 68=0",        -- on, after update 2
  }, "settings")
  assert(lines[1] == "SetWindow window" and lines[2] == "Start false")
  assert(lines[#lines] == "Stop")
  assert(EngineHost.scope_count("Tobii::update()") == 3)
  -- After shutdown the module answers nothing and touches no state.
  assert(T.get_gaze_point() == nil and T.get_extended_view() == nil and T.get_is_connected() == nil)
  T.set_extended_view_responsiveness("not even checked")
  assert(#journal() == #lines)
end

-- Settings sent by the setters; switching head tracking off changes the pitch scale.
T.set_extended_view_responsiveness(0.3)
T.set_extended_view_responsiveness(0.7)
T.set_extended_view_use_head_tracking(false)
T.set_extended_view_responsiveness(0.7)
T.set_extended_view_use_head_tracking(true)
T.set_extended_view_use_head_tracking(false)
