#!/usr/bin/env bash
# Usage: check_no_revision.sh FILE
# Fails when FILE (an object archive, shared library or program) defines or needs a symbol of the
# foundation's namespace, or holds a revision's marker: it belongs to no revision, so no revision
# may have leaked into it. A missing or unreadable file fails too.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then sed -n '2,5p' "$0" | cut -c3-; exit 0; fi
if (($# != 1)); then
  echo "usage: check_no_revision.sh FILE" >&2
  exit 2
fi
file="$1"
if [[ ! -f "$file" ]]; then
  echo "$file: no such file" >&2
  exit 1
fi
symbols=$(nm -a -C "$file" 2>&1) || { echo "$file: nm failed: $symbols" >&2; exit 1; }
found=$(grep -E '(^|[^A-Za-z_])gorvane::|gv_foundation_revision_[0-9]+' <<<"$symbols" | head -5 || true)
if [[ -n "$found" ]]; then
  echo "$file holds foundation symbols:"
  echo "$found"
  exit 1
fi
echo "$file: no foundation symbols"
