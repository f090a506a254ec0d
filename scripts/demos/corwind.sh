#!/usr/bin/env bash
# Exports the Corwind sample scenes through corwind_host with the 2018 line's kvx_exporter.so, once
# by the kvx_export command and once by the file translator (and the hierarchy's selection). Usage: corwind.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build/default}" && pwd)"
here="$(cd "$(dirname "$0")/../.." && pwd)"
samples="$here/platform/corwind/samples"
plugin="$build/dcc/exporter/corwind/kvx_exporter.so"
out="$build/demo/corwind"
mkdir -p "$out"

for scene in hierarchy shaded_mesh skinned_strip; do
  echo "-- $scene: kvx_export"
  "$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/$scene.json" \
    --cmd "kvx_export -f '$out/$scene.kvx'"
  echo "-- $scene: GorvaneIntermediate translator"
  "$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/$scene.json" \
    --translate "$out/${scene}_translated.kvx"
done
echo "-- hierarchy: GorvaneIntermediate translator, hidden objects, selection only"
"$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/hierarchy.json" \
  --translate "$out/hierarchy_selection.kvx" --options "export_hidden=true;animation_only=false" --mode 6
echo "Corwind exports are in $out"
