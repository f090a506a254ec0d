#!/usr/bin/env bash
# Exports the Corwind sample scenes through corwind_host with every kvx_exporter.so the build holds
# (the 2018 line's, and each host build of the other lines built for this machine), once by the
# kvx_export command and, where the line has one, once by the file translator (and the hierarchy's
# selection).
# Usage: corwind.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,/^set /p' "$0" | sed '$d' | cut -c3-; exit 0; fi
build="$(cd "${1:-build/default}" && pwd)"
here="$(cd "$(dirname "$0")/../.." && pwd)"
samples="$here/platform/corwind/samples"

mapfile -t plugins < <(find "$build/dcc/exporter/corwind" "$build/lines" -name kvx_exporter.so 2>/dev/null | sort)
if ((${#plugins[@]} == 0)); then
  echo "No kvx_exporter.so in $build: build it first" >&2
  exit 1
fi
for plugin in "${plugins[@]}"; do
  # The plug-in's folder below the build names its line and host build.
  name="$(dirname "${plugin#"$build"/}")"
  out="$build/demo/corwind/${name//\//_}"
  mkdir -p "$out"
  echo "== $name/kvx_exporter.so"
  for scene in hierarchy shaded_mesh skinned_strip; do
    echo "-- $scene: kvx_export"
    "$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/$scene.json" \
      --cmd "kvx_export -f '$out/$scene.kvx'"
    # The 2020 line registers no translator.
    [[ $name == lines/2020/* ]] && continue
    echo "-- $scene: file translator"
    "$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/$scene.json" \
      --translate "$out/${scene}_translated.kvx"
  done
  if [[ $name == lines/2020/* ]]; then
    echo "-- hierarchy: kvx_export, hidden objects, selection only"
    "$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/hierarchy.json" \
      --cmd "kvx_export -h -s -f '$out/hierarchy_selection.kvx'"
  else
    echo "-- hierarchy: file translator, hidden objects, selection only"
    "$build/bin/corwind_host" --plugin "$plugin" --scene "$samples/hierarchy.json" \
      --translate "$out/hierarchy_selection.kvx" --options "export_hidden=true;animation_only=false" --mode 6
  fi
  echo "Corwind exports of $name are in $out"
done
