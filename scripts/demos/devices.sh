#!/usr/bin/env bash
# The three device plug-ins driving their stand-in devices through engine_host; prints the
# device calls each made. Usage: scripts/demos/devices.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,/^set /p' "$0" | sed '$d' | cut -c3-; exit 0; fi
build=$(cd "${1:-build/default}" && pwd)
data=$(cd "$(dirname "$0")/../../tests/plugins/devices/data" && pwd)
out="$build/demo/devices"
mkdir -p "$out"
cd "$out"
host="$build/bin/engine_host"
plugins="$build/runtime/plugins"

cat >chroma.lua <<'LUA'
RazerChroma.set_key_color(RazerChroma.W, 0, 255, 0)
RazerChroma.set_mouse_color(0, 0, 255)
print("pulse animation id", RazerChroma.load_chroma_file("pulse"))
LUA
cat >cue.lua <<'LUA'
print("devices", CorsairCUE.num_devices(), "key A is LED", CorsairCUE.led_id("A"))
CorsairCUE.set_colors({ [CorsairCUE.led_id("A")] = Color(255, 255, 128, 0) })
local deadline = os.clock() + 0.5
while os.clock() < deadline do end
LUA
cat >tobii.lua <<'LUA'
function on_update(i)
  local x, y = Tobii.get_gaze_point()
  local yaw, pitch = Tobii.get_extended_view()
  print(string.format("update %d: gaze (%.2f, %.2f), view yaw %.1f pitch %.1f", i, x, y, yaw, pitch))
end
LUA

echo "-- keyglow_plugin (Chroma)"
CHROMA_JOURNAL=chroma.journal "$host" --plugin "$plugins/keyglow_plugin/keyglow_plugin.so" --script chroma.lua \
  --resource chroma pulse "$data/pulse.chroma"
sed 's/^/   device: /' chroma.journal
echo "-- ledlink_plugin (CUE)"
CUE_JOURNAL=cue.journal CUE_SCRIPT="$data/cue_two_devices.script" \
  "$host" --plugin "$plugins/ledlink_plugin/ledlink_plugin.so" --script cue.lua
sed 's/^/   device: /' cue.journal
echo "-- gazetrack_plugin (eye tracker)"
TOBII_JOURNAL=tobii.journal TOBII_SCRIPT="$data/tobii_batches.script" \
  "$host" --plugin "$plugins/gazetrack_plugin/gazetrack_plugin.so" --script tobii.lua --updates 3
sed 's/^/   device: /' tobii.journal
echo "Device journals are in $out"
