#!/usr/bin/env bash
# Uploads the sample mod to the stand-in Workshop kept in the build folder, twice (create, then
# update), and prints the item file and the rewritten configuration. Usage: uploader.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,/^set /p' "$0" | sed '$d' | cut -c3-; exit 0; fi
build=${1:-build/default}
root=$(cd "$(dirname "$0")/../.." && pwd)
uploader="$build/bin/workshop_uploader"
work="$build/demo/uploader"

rm -rf "$work"
mkdir -p "$work/state"
cp -r "$root/tools/workshop_uploader/sample_mod" "$work/mod"  # the upload rewrites item.cfg
export STEAM_STANDIN_DIR="$work/state"
unset STEAM_STANDIN_FAULTS

echo "-- first upload: creates the item"
echo y | "$uploader" -x -c "$work/mod/item.cfg" -n "First release"
echo "-- second upload: updates it"
echo y | "$uploader" -x -c "$work/mod/item.cfg" -n "Brighter lantern"

echo "-- item file"
cat "$work"/state/item_*.txt
echo "-- configuration after the upload"
cat "$work/mod/item.cfg"
echo "Outputs: $work (Workshop state in $work/state)"
