#!/usr/bin/env bash
# run_device_test.sh ENGINE_HOST PLUGIN SCRIPT [engine_host options...]
# Runs the script through engine_host in the current folder. The run must succeed, and when
# EXPECTED_STDERR is set (printf escapes allowed) the plug-in's standard error must be exactly it.
set -uo pipefail
engine_host=$1 plugin=$2 script=$3
shift 3
rm -f ./*.journal ./*.chroma ./*.bin
"$engine_host" --plugin "$plugin" --script "$script" "$@" 2>stderr.txt
status=$?
cat stderr.txt >&2
if ((status != 0)); then
  echo "engine_host exited with $status" >&2
  exit 1
fi
if [[ -n "${EXPECTED_STDERR+x}" ]]; then
  printf "$EXPECTED_STDERR" >expected_stderr.txt
  if ! cmp -s expected_stderr.txt stderr.txt; then
    echo "standard error differs from the expected text:" >&2
    od -c expected_stderr.txt >&2
    exit 1
  fi
fi
