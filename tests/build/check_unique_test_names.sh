#!/usr/bin/env bash
# Usage: check_unique_test_names.sh BUILD_DIR
# Fails when two tests of the build share a CTest name (or when the build lists no test at all).
set -euo pipefail
if [[ "${1:-}" == --help ]]; then sed -n '2,3p' "$0" | cut -c3-; exit 0; fi
if (($# != 1)); then
  echo "usage: check_unique_test_names.sh BUILD_DIR" >&2
  exit 2
fi
names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
count=$(grep -c . <<<"$names" || true)
if ((count == 0)); then
  echo "$1: ctest lists no test"
  exit 1
fi
duplicates=$(sort <<<"$names" | uniq -d)
if [[ -n "$duplicates" ]]; then
  echo "CTest names that mean more than one test:"
  echo "$duplicates"
  exit 1
fi
echo "$count CTest names, each unique"
