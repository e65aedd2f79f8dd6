#!/usr/bin/env bash
# Follows README.md's "First backup, step by step" literally: its ```sh
# blocks, in order, in one shell, from the source directory, with BUILD the
# build directory under test and DEMO a fresh directory. Passes when both
# jobs end in success and every command of the walkthrough succeeded.
#
#   readme_walkthrough.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "${1:?usage: readme_walkthrough.sh SOURCE_DIR BUILD_DIR}" && pwd)
build_dir=$(cd "${2:?usage: readme_walkthrough.sh SOURCE_DIR BUILD_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The walkthrough's blocks: from its heading to the next second-level one,
# without those of the windowed administration program (admin_readme_test
# runs them).
awk '
  /^## / { inside = ($0 == "## First backup, step by step") }
  /^### / { if ($0 == "### Administering an installation") inside = 0 }
  inside && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; print ""; next }
  block { print }
' "$source_dir/README.md" >"$scratch/walkthrough.sh"
if [ "$(grep -c . "$scratch/walkthrough.sh")" -lt 10 ]; then
  echo "README.md: no walkthrough blocks found" >&2
  exit 1
fi

status=0
(cd "$source_dir" && env -u ORV_DRIVES -u ORV_COMPUTERNAME -u ORV_VTL_DIR -u ORV_RESOURCE_DIR \
  BUILD="$build_dir" DEMO="$scratch/demo" HOME="$scratch" \
  bash -euo pipefail "$scratch/walkthrough.sh") >"$scratch/out.txt" 2>&1 || status=$?
if [ "$status" != 0 ] ||
  ! grep -qx 'Job C:\\full.cmd ended: success' "$scratch/out.txt" ||
  ! grep -qx 'Job C:\\incremental.cmd ended: success' "$scratch/out.txt" ||
  grep -q 'APBU-7[89]' "$scratch/out.txt"; then
  cat "$scratch/out.txt"
  echo "the walkthrough failed (exit $status)" >&2
  exit 1
fi
grep -E '^Job .* ended: ' "$scratch/out.txt"
echo "1 passed, 0 failed"
