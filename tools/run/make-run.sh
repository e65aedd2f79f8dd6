#!/usr/bin/env bash
# `make run`: a default installation in BUILD/run from
# tools/inst/default-installation.txt, then an unattended full backup with
# read-back of its sample tree through orvqueue, jobctl and the mover.
#
#   tools/run/make-run.sh BUILD [SCRATCH]
#
# SCRATCH (default BUILD/run) is made anew; the output's last line is the
# job's result.
#
# Drive C: is SCRATCH/c (ORV_DRIVES): it holds the installation, the
# programs (jobctl starts the mover from its own directory) and the job's
# command file. Only loopback is used; nothing needs root.
set -euo pipefail
build=$(cd "${1:?usage: make-run.sh BUILD}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch="${2:-$build/run}"
drive="$scratch/c"
installation="$drive/KESTRALI"
computer=KESTRALI

rm -rf "$scratch"
mkdir -p "$drive/bin"
cp "$build/jobctl" "$build/mover" "$build/liborvaldrv.so" "$drive/bin/"

export ORV_DRIVES="C=$drive"
export ORV_COMPUTERNAME="$computer"
# What orvinst writes for the administration program (the installation
# registry, this computer's share and network file) stays in the scratch
# directory too, not in the user's own configuration: a HOME of its own, and
# none of the settings that would name the user's own places instead.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
unset ORV_REGISTRY ORV_NETWORK_FILE ORV_PROFILE_DIR ORV_VTL_DIR ORV_LOCKDIR ORV_TMPDIR

echo "== Installation in $installation"
"$build/tools/orvinst" "$installation" "$source_dir/tools/inst/default-installation.txt" >/dev/null
files=$(find "$installation/sample" -type f | wc -l)
echo "sample tree: $files files"

printf '/OP=BF\r\n/V\r\n[%s.TSA]%s/DATA:\r\n' "$computer" "$computer" >"$drive/backup.cmd"

echo "== Full backup with read-back of [$computer.TSA]$computer/DATA:"
result=0
"$build/tools/orvqueue" --unattended --jobctl "$drive/bin/jobctl" 'C:\KESTRALI' 'C:\backup.cmd' \
  </dev/null >"$scratch/orvqueue.out" 2>&1 || result=$?
# The workers and every status whole: its heading line and all the lines of
# its text and recommendation, up to the blank line that ends it.
awk '
  /^\[worker/ { status = 0; print; next }
  /^Job / { status = 0; next }
  /^[A-Z]+: +\([0-9]+ of [0-9]+\)/ { status = 1 }
  status && /^$/ { status = 0; print ""; next }
  status { print }
' "$scratch/orvqueue.out"

echo "== Records, media sessions and history"
"$build/tools/orvshow" "$installation" "[$computer.TSA]$computer/DATA:" \
  "$installation/history/DATA" "$installation/sample" || result=1
echo "(the whole output: $scratch/orvqueue.out; the log: $installation/ORV_LOG)"
# The job's result comes last: the line to read first.
grep -E '^Job .* ended: ' "$scratch/orvqueue.out" || echo "Job C:\backup.cmd: no result (see $scratch/orvqueue.out)"
exit "$result"
