#!/usr/bin/env bash
# `make run` ends with the job's result: tools/run/make-run.sh into a
# scratch directory; its last line must be the job's success.
#
#   make_run_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "${1:?usage: make_run_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
build_dir=$(cd "${2:?usage: make_run_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
XDG_CONFIG_HOME="$scratch/config" \
  "$source_dir/tools/run/make-run.sh" "$build_dir" "$scratch/run" >"$scratch/out.txt" 2>&1 || status=$?
last=$(tail -n 1 "$scratch/out.txt")
if [ "$status" != 0 ] || [ "$last" != 'Job C:\backup.cmd ended: success' ]; then
  cat "$scratch/out.txt"
  echo "make run: exit $status, last line: $last" >&2
  exit 1
fi
echo "$last"
