#!/usr/bin/env bash
# Usage: check_line_export.sh WORK_DIR INCLUDE_DIR ARCHIVE CXX [COMPILE_FLAG...] [-- LINK_ITEM...]
# Checks that what a line exports stands alone: a source including foundation/thread/critical_section.h
# first and then every other header below INCLUDE_DIR/foundation compiles with INCLUDE_DIR as its
# only include folder, links with every object of ARCHIVE and nothing else of the build (the
# LINK_ITEMs name the system's libraries), and its program takes and leaves a CriticalSection.
# Prints "INCLUDE_DIR and ARCHIVE stand alone: N headers" when they do.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,7p' "$0" | cut -c3-; exit 0; fi
if (($# < 4)); then
  echo "usage: check_line_export.sh WORK_DIR INCLUDE_DIR ARCHIVE CXX [COMPILE_FLAG...] [-- LINK_ITEM...]" >&2
  exit 2
fi
work="$1" include="$2" archive="$3" cxx="$4"
shift 4
compile_flags=() link_items=()
while (($#)) && [[ "$1" != -- ]]; do compile_flags+=("$1"); shift; done
(($#)) && shift
link_items=("$@")
for path in "$include/foundation/thread/critical_section.h" "$archive"; do
  if [[ ! -f "$path" ]]; then
    echo "$path: no such file" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
source_file="$work/every_header.cpp"
{
  echo '#include "foundation/thread/critical_section.h"'
  while IFS= read -r header; do
    [[ "$header" == foundation/thread/critical_section.h ]] || echo "#include \"$header\""
  done < <(cd "$include" && find -L foundation -name '*.h' | LC_ALL=C sort)
  cat <<'MAIN'
int main()
{
	gorvane::CriticalSection section;
	gorvane::CriticalSectionHolder holder(section);
	section.lock();
	section.unlock();
	return 0;
}
MAIN
} > "$source_file"
headers=$(grep -c '^#include' "$source_file")

"$cxx" "${compile_flags[@]}" -std=c++17 -I "$include" -c "$source_file" -o "$work/every_header.o"
"$cxx" "${compile_flags[@]}" "$work/every_header.o" -Wl,--whole-archive "$archive" -Wl,--no-whole-archive \
  "${link_items[@]}" -o "$work/program"
"$work/program"
echo "$include and $archive stand alone: $headers headers"
