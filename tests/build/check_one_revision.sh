#!/usr/bin/env bash
# Usage: check_one_revision.sh [--shared] FILE
# Fails when FILE (a program or shared object) holds the markers of two foundation revisions, and,
# with --shared, when it exports a symbol of the foundation's namespace: a program that loads it
# would have its own foundation calls bound to the library's revision.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then sed -n '2,5p' "$0" | cut -c3-; exit 0; fi
shared=0
if [[ "${1:-}" == --shared ]]; then
  shared=1
  shift
fi
if (($# != 1)); then
  echo "usage: check_one_revision.sh [--shared] FILE" >&2
  exit 2
fi
file="$1"
if [[ ! -f "$file" ]]; then
  echo "$file: no such file" >&2
  exit 1
fi
symbols=$(nm -a "$file" 2>&1) || { echo "$file: nm failed: $symbols" >&2; exit 1; }
mapfile -t markers < <(grep -oE 'gv_foundation_revision_[0-9]+' <<<"$symbols" | sort -u || true)
if ((${#markers[@]} > 1)); then
  echo "$file holds two foundation revisions: ${markers[*]}"
  exit 1
fi
if ((shared)); then
  exported=$(nm -D -C --defined-only "$file" | grep -E '(^|[^A-Za-z_])gorvane::' | head -5 || true)
  if [[ -n "$exported" ]]; then
    echo "$file exports foundation symbols:"
    echo "$exported"
    exit 1
  fi
fi
echo "$file: ${markers[*]:-no revision}"
