#!/usr/bin/env bash
# Runs the example dialogue script through the engine stand-in with lorekeep_plugin and prints
# the line the store picks for each situation. Usage: lorekeep.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,/^set /p' "$0" | sed '$d' | cut -c3-; exit 0; fi
build="${1:-build/default}"
here="$(cd "$(dirname "$0")" && pwd)"
"$build/bin/engine_host" \
  --plugin "$build/runtime/plugins/lorekeep_plugin/lorekeep_plugin.so" \
  --script "$here/lorekeep_dialogue.lua"
