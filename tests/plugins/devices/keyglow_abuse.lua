-- Every RazerChroma function with missing, extra and wrong-typed arguments: nothing raises,
-- functions given no name do nothing, load_chroma_file answers -1.
local t = require("device_test")
local C = RazerChroma
local odd = { nil, true, {}, print, EngineHost.light_userdata(8), "text", 1e300, -1, 0/0 }

for _, a in pairs(odd) do
  for _, b in pairs(odd) do
    C.set_key_color(a, b, a, b, a, "extra")
    C.set_keyboard_color(a, b, a)
    C.set_mouse_color(b, a, b, a)
    assert(C.load_chroma_file(a, b) == -1)
    C.play_animation(a, b)
    C.stop_animation(a)
    C.blend_animation_rgb(a, b, a, b)
    C.combine_animations(a, b)
    C.close_all_chroma_files(a)
  end
end
C.play_animation()
C.stop_animation()
C.combine_animations("only one")
assert(C.load_chroma_file() == -1)

-- A name only reaches the library when it is a text (numbers read as texts, as Lua does).
local lines = t.journal("CHROMA_JOURNAL")
for _, line in ipairs(t.matching(lines, "PluginPlayAnimationName")) do
  assert(line:find('^PluginPlayAnimationName "text"') or line:find('^PluginPlayAnimationName "[-%d]'), line)
end
assert(#t.matching(lines, "PluginOpenAnimationFromMemory") == 0)

function on_shutdown()
  -- After shutdown the functions are still in the module and do nothing.
  local before = #t.journal("CHROMA_JOURNAL")
  C.set_key_color(C.A, 1, 2, 3)
  C.close_all_chroma_files()
  assert(C.load_chroma_file("pulse") == nil)
  assert(#t.journal("CHROMA_JOURNAL") == before)
end
