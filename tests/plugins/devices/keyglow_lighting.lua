-- RazerChroma against the Chroma stand-in: default animations, colour changes, named
-- animations, compiled resources; the journal is compared after shutdown.
local t = require("device_test")
local C = RazerChroma

local constants, functions = 0, 0
for _, v in pairs(C) do
  if type(v) == "number" then constants = constants + 1 else functions = functions + 1 end
end
assert(constants == 61 and functions == 9, constants .. " constants, " .. functions .. " functions")
assert(C.KEY1 == 258 and C.ENTER == 782 and C.RCTRL == 1294 and C.F12 == 14 and C.MOUSE == 2)
assert(t.logged("Setup Razer Chroma data compiler") and t.logged("Setup Razer Chroma resources"))
assert(t.logged("Setup Razer Chroma"))

-- The compiled resource is an exact copy of its source.
local function bytes(path) local f = assert(io.open(path, "rb")); local s = f:read("*a"); f:close(); return s end
assert(bytes("compiled.bin") == bytes(os.getenv("LUA_PATH"):match("^(.*)/%?%.lua") .. "/data/pulse.chroma"))

C.set_key_color(C.KEY1, 10, 20, 30)
C.set_keyboard_color(1, 2, 3)
C.set_mouse_color(4, 5, 6)
assert(C.load_chroma_file("missing") == -1)
local pulse = C.load_chroma_file("pulse")
assert(pulse >= 0, "pulse opened")
C.play_animation("pulse")
C.play_animation("pulse", true)
C.blend_animation_rgb("pulse", 255, 128, 0)
C.combine_animations("pulse", "mouse.chroma")
C.stop_animation("pulse")
C.close_all_chroma_files()

function on_shutdown()
  assert(t.logged("Shutdown Razer Chroma"))
  t.expect_lines(t.journal("CHROMA_JOURNAL"), {
    -- default animations at setup
    'PluginCreateAnimation "keyboard.chroma" 1 0 -> 0',
    "PluginGetRGB 255 0 0 -> 0000ff",
    "PluginMakeBlankFrames 0 1 1 0000ff -> 0",
    "PluginPlayAnimationLoop 0 true",
    'PluginCreateAnimation "mouse.chroma" 1 2 -> 1',
    "PluginGetRGB 255 0 0 -> 0000ff",
    "PluginMakeBlankFrames 1 1 1 0000ff -> 0",
    "PluginPlayAnimationLoop 1 true",
    -- set_key_color: refreshed from its file, then the key on frame 0
    'PluginSaveAnimation 0 "keyboard.chroma" -> 0',
    "PluginCloseAnimation 0 -> 0",
    'PluginGetAnimation "keyboard.chroma" -> 2',
    "PluginSetKeyColorRGB 2 0 258 10 20 30 (row 1, column 2)",
    "PluginSetChromaCustomFlag 2 true",
    "PluginSetChromaCustomColorAllFrames 2",
    "PluginPlayAnimationLoop 2 true",
    -- set_keyboard_color
    'PluginSaveAnimation 2 "keyboard.chroma" -> 0',
    "PluginCloseAnimation 2 -> 0",
    'PluginGetAnimation "keyboard.chroma" -> 3',
    "PluginTrimFrame 3 0",
    "PluginGetRGB 1 2 3 -> 030201",
    "PluginMakeBlankFrames 3 1 1 030201 -> 0",
    "PluginSetChromaCustomFlag 3 true",
    "PluginSetChromaCustomColorAllFrames 3",
    "PluginPlayAnimationLoop 3 true",
    -- set_mouse_color
    'PluginSaveAnimation 1 "mouse.chroma" -> 0',
    "PluginCloseAnimation 1 -> 0",
    'PluginGetAnimation "mouse.chroma" -> 4',
    "PluginTrimFrame 4 0",
    "PluginGetRGB 4 5 6 -> 060504",
    "PluginMakeBlankFrames 4 1 1 060504 -> 0",
    "PluginSetChromaCustomFlag 4 true",
    "PluginSetChromaCustomColorAllFrames 4",
    "PluginPlayAnimationLoop 4 true",
    -- named animations ("missing" never reaches the library)
    'PluginOpenAnimationFromMemory "pulse" -> 5',
    'PluginPlayAnimationName "pulse" false',
    'PluginPlayAnimationName "pulse" true',
    'PluginMultiplyIntensityAllFramesRGBName "pulse" 255 128 0',
    'PluginAddNonZeroAllKeysAllFramesName "pulse" "mouse.chroma"',
    'PluginStopAnimationName "pulse"',
    "PluginCloseAll",
    -- shutdown
    "PluginIsInitialized -> true",
    "PluginUninit",
  })
end
