#!/usr/bin/env bash
# Exports the Tessary stand-in's sample scenes through both builds of the exporter plug-in
# (kv_exporter_2012.so, 8-bit host text; kv_exporter_2018.so, UTF-16) with tessary_host, and says
# where the .kvx files are. Usage: tessary.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,/^set /p' "$0" | sed '$d' | cut -c3-; exit 0; fi
build="$(cd "${1:-build/default}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
scenes="$here/../../platform/tessary/scenes"
out="$build/demo/tessary"
mkdir -p "$out"
for version in 2012 2018; do
  for scene in "$scenes"/*.json; do
    name="$(basename "$scene" .json)"
    echo "-- $name with kv_exporter_$version"
    "$build/bin/tessary_host" --plugin "$build/dcc/exporter/tessary/kv_exporter_$version.so" \
      --scene "$scene" --out "$out/${name}_$version.kvx" | tail -n 3
  done
done
echo "The exported scenes are in $out:"
ls -1 "$out"
