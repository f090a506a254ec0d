#!/usr/bin/env bash
# Usage: check_no_revision.sh FILE
# Fails when FILE (an object archive, shared library or program) defines or needs a symbol of the
# foundation's namespace: it belongs to no revision, so no revision may have leaked into it.
set -euo pipefail
file="$1"
found=$(nm -C "$file" 2>/dev/null | grep -E '(^|[^A-Za-z_])gorvane::' | head -5 || true)
if [[ -n "$found" ]]; then
  echo "$file holds foundation symbols:"
  echo "$found"
  exit 1
fi
echo "$file: no foundation symbols"
