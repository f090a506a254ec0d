#!/usr/bin/env bash
# Usage: check_no_tls_descriptors.sh FILE
# Fails when the shared object FILE reads a thread-local word through a TLS descriptor (a
# TLSDESC relocation): glibc before 2.40 does not keep the vector registers on the descriptors'
# dynamic path, which a loaded object takes when its thread-local block finds no static room.
# A missing or unreadable file fails too.
set -euo pipefail
if [[ "${1:-}" == --help ]]; then sed -n '2,6p' "$0" | cut -c3-; exit 0; fi
if (($# != 1)); then
  echo "usage: check_no_tls_descriptors.sh FILE" >&2
  exit 2
fi
file="$1"
if [[ ! -f "$file" ]]; then
  echo "$file: no such file" >&2
  exit 1
fi
relocations=$(readelf -W -r "$file" 2>&1) || { echo "$file: readelf failed: $relocations" >&2; exit 1; }
found=$(grep -E 'TLSDESC|TLS_DESC' <<<"$relocations" | head -5 || true)
if [[ -n "$found" ]]; then
  echo "$file has TLS descriptor relocations:"
  echo "$found"
  exit 1
fi
echo "$file: no TLS descriptor relocation"
