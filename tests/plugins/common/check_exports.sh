#!/usr/bin/env bash
# check_exports.sh LIBRARY: the library's dynamic symbol table defines get_plugin_api and nothing else.
set -euo pipefail
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort -u)
if [[ "$symbols" != "get_plugin_api" ]]; then
  echo "unexpected exports of $1:"
  echo "$symbols"
  exit 1
fi
echo "only get_plugin_api"
