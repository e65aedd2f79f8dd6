#!/usr/bin/env bash
# Follows README.md's "First backup, step by step" literally: its ```sh
# blocks, in order, in one shell, from the source directory, with BUILD the
# build directory under test and DEMO a fresh directory. Passes when both
# jobs end in success, every command of the walkthrough succeeded and no
# status names a medium other than the one both jobs write (LIB:A:1): the
# incremental appends to it and plans no new medium.
# Then, in the same shell, orvcheck finds the installation sound (exit 0),
# and what an operator meets when things go wrong:
# failing jobs (a bad command line, an unknown volume) whose terminal names
# the cause with its arguments, and orvshow on a copy of the installation
# with its message file gone and with a database file cut short.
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

# Run after the walkthrough's blocks, in its shell.
cat >>"$scratch/walkthrough.sh" <<'END'
# The installation the walkthrough made and used is sound.
code=0
orvcheck "$DEMO/c/KESTRALI" >"$DEMO/check.txt" 2>&1 || code=$?
echo "orvcheck: exit $code" >>"$DEMO/check.txt"
printf '/OP=XX\n[DEMO.TSA]DEMO/DATA:\n' >"$DEMO/c/bad.cmd"
printf '/OP=BF\n[DEMO.TSA]DEMO/NOPE:\n' >"$DEMO/c/unknown.cmd"
code=0
orvqueue --unattended 'C:\KESTRALI' 'C:\bad.cmd' 'C:\unknown.cmd' >"$DEMO/failing.txt" 2>&1 ||
  code=$?
echo "failing jobs: exit $code" >>"$DEMO/failing.txt"
# A damaged copy of the installation, on a drive C: of its own.
cp -a "$DEMO/c" "$DEMO/damaged"
show_damaged() {
  code=0
  ORV_DRIVES="C=$DEMO/damaged" orvshow "$DEMO/damaged/KESTRALI" '[DEMO.TSA]DEMO/DATA:' \
    "$DEMO/damaged/KESTRALI/history/DATA" "$DEMO/damaged/data" >"$DEMO/$1" 2>&1 || code=$?
  echo "orvshow: exit $code" >>"$DEMO/$1"
}
mv "$DEMO/damaged/KESTRALI/KSTRDAT.RSF" "$DEMO/KSTRDAT.RSF"
show_damaged no-messages.txt
mv "$DEMO/KSTRDAT.RSF" "$DEMO/damaged/KESTRALI/KSTRDAT.RSF"
truncate -s 100 "$DEMO/damaged/KESTRALI/ASMD.OVC"
show_damaged cut-short.txt
END

status=0
(cd "$source_dir" && env -u ORV_DRIVES -u ORV_COMPUTERNAME -u ORV_VTL_DIR -u ORV_RESOURCE_DIR \
  -u ORV_REGISTRY -u ORV_NETWORK_FILE -u ORV_PROFILE_DIR -u ORV_LOCKDIR -u ORV_TMPDIR -u XDG_CONFIG_HOME \
  BUILD="$build_dir" DEMO="$scratch/demo" HOME="$scratch" \
  bash -euo pipefail "$scratch/walkthrough.sh") >"$scratch/out.txt" 2>&1 || status=$?
if [ "$status" != 0 ] ||
  ! grep -qx 'Job C:\\full.cmd ended: success' "$scratch/out.txt" ||
  ! grep -qx 'Job C:\\incremental.cmd ended: success' "$scratch/out.txt" ||
  grep -q 'APBU-7[89]' "$scratch/out.txt" ||
  grep -q 'LIB:A:2' "$scratch/out.txt"; then
  cat "$scratch/out.txt"
  echo "the walkthrough failed (exit $status)" >&2
  exit 1
fi
grep -E '^Job .* ended: ' "$scratch/out.txt"
# Each job's closing line: what it wrote; and step 6's listing of the full
# backup's session names the tree's files.
if ! grep -qE '^Job C:\\full\.cmd wrote [1-9][0-9]* files, [0-9,]+ bytes in 1 session\.$' \
  "$scratch/out.txt" ||
  ! grep -qE '^Job C:\\incremental\.cmd wrote 1 file, [0-9,]+ bytes in 1 session\.$' \
    "$scratch/out.txt" ||
  ! grep -qE '^-- data sets of session 1$' "$scratch/out.txt" ||
  ! grep -qE '(^|[\\/])docs[\\/]note\.txt  [0-9]+ bytes$' "$scratch/out.txt" ||
  grep -qE 'note2\.txt  [0-9]+ bytes$' "$scratch/out.txt"; then
  cat "$scratch/out.txt"
  echo "the jobs' closing lines or the session's listing are missing" >&2
  exit 1
fi
grep -E '^Job .* wrote |^-- data sets of session|note\.txt  ' "$scratch/out.txt"

# Each expected line of an output file, as a whole line.
failed=0
expect_lines() {
  local file=$1
  shift
  for line in "$@"; do
    if ! grep -qxF -- "$line" "$file"; then
      echo "$(basename "$file"): no line \"$line\"" >&2
      failed=1
    fi
  done
}
demo=$scratch/demo
expect_lines "$demo/check.txt" 'orvcheck: exit 0'
expect_lines "$demo/failing.txt" \
  'Job C:\bad.cmd ended: CMD-1 </OP=XX> is not a valid switch or value.' \
  '    CMD-19 Line <1> of the command file is not valid: </OP=XX>.' \
  '    What to do: Correct the job definition.' \
  'Job C:\unknown.cmd ended: APBU-18 The target <[DEMO.TSA]DEMO/NOPE:> is not a known volume and is skipped.' \
  '    APBU-67 There are no more volumes to plan.' \
  'Summary: 0 of 2 jobs succeeded.' \
  '  C:\bad.cmd failed: CMD-1 </OP=XX> is not a valid switch or value.' \
  '  C:\unknown.cmd failed: APBU-18 The target <[DEMO.TSA]DEMO/NOPE:> is not a known volume and is skipped.' \
  "Every status of the run, with its time and program: $demo/c/KESTRALI/ORV_LOG" \
  'failing jobs: exit 1'
expect_lines "$demo/no-messages.txt" \
  "-- the message file cannot be read: $demo/damaged/KESTRALI/KSTRDAT.RSF is missing" \
  'orvshow: exit 1'
expect_lines "$demo/cut-short.txt" 'orvshow: exit 1'
if ! grep -qF "(cannot be read: the file $demo/damaged/KESTRALI/ASMD.OVC: CT-36 " \
  "$demo/cut-short.txt" ||
  ! grep -qF "Check it with orvcheck $demo/damaged/KESTRALI:" "$demo/cut-short.txt"; then
  echo "cut-short.txt: the file cut short or what to do is not named" >&2
  failed=1
fi
# No status report is printed in the middle of orvshow's records.
if grep -q '^DESCRIPTION:' "$demo/no-messages.txt" "$demo/cut-short.txt"; then
  echo "orvshow printed a status report between its records" >&2
  failed=1
fi
# The words of a job that went well: a note is titled as a note (no
# "Error"), labelling a blank medium is a note, not a warning, and a
# session's data sets are listed by their paths in the tree.
if grep -qE '^(NOTE|INFO): .*Error$' "$scratch/out.txt" ||
  ! grep -qE '^NOTE: +\(1 of 1\) +APBU-124 ' "$scratch/out.txt" ||
  ! grep -qx 'numbers.txt  [0-9,]* bytes' "$scratch/out.txt" ||
  grep -qE '^[^ ]*\\[^ ]*  [0-9,]+ bytes' "$scratch/out.txt"; then
  grep -E '^(NOTE|WARNING|INFO): |  [0-9,]+ bytes' "$scratch/out.txt" >&2
  echo "a success is titled as an error, a label as a warning, or a path is not the tree's" >&2
  failed=1
fi
# ORV_LOG holds each status's sections, not its advice; the README says
# where the advice is: the "What to do" lines of orvqueue, which the failing
# jobs show.
if grep -q '^RECOMMENDATION:' "$demo/c/KESTRALI/ORV_LOG" ||
  ! grep -q '^DESCRIPTION:' "$demo/c/KESTRALI/ORV_LOG" ||
  ! awk '/^### Where the full texts are/ {inside = 1; next} /^##/ {inside = 0}
         inside && /What to do/ {found = 1} END {exit !found}' "$source_dir/README.md"; then
  echo "ORV_LOG and what README.md says of it and of the advice differ" >&2
  failed=1
fi
if [ "$failed" != 0 ]; then
  cat "$demo/check.txt" "$demo/failing.txt" "$demo/no-messages.txt" "$demo/cut-short.txt"
  exit 1
fi
grep -E '^Job .* ended: |^    ' "$demo/failing.txt"
echo "1 passed, 0 failed"
