#!/usr/bin/env bash
# Usage: run.sh MODE BUILD_DIR CXX_COMPILER
# Configures, builds and checks the two_revisions tree with GV_MIX=MODE, stopping at the first step
# that refuses. Prints "two_revisions MODE: every check passed" only when none does.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then sed -n '2,4p' "$0" | cut -c3-; exit 0; fi
if (($# != 3)); then
  echo "usage: run.sh MODE BUILD_DIR CXX_COMPILER" >&2
  exit 2
fi
mode="$1" build="$2" cxx="$3"
here="$(cd "$(dirname "$0")" && pwd)"
checks="$here/.."
rm -rf "$build"
cmake -S "$here" -B "$build" -G Ninja -DGV_MIX="$mode" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build"
"$checks/check_one_revision.sh" "$build/program"
for library in "$build"/*.so; do
  [[ -e "$library" ]] && "$checks/check_one_revision.sh" --shared "$library"
done
"$checks/check_includes.py" "$build"
echo "two_revisions $mode: every check passed"
