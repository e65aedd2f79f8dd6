#!/usr/bin/env bash
# Timer of whole jobs: orvqueue -> jobctl -> mover onto the virtual library,
# each from orvqueue's start to its exit, against `tar -cf` of the same tree
# into a file in the same run. Every job runs in a fresh installation made by
# orvinst; the tree is read once by tar before, so both sides find it cached.
#
#   job_bench.sh BUILD
#
# Rows: TINY: (3 files of a few bytes), SMALL: (ORV_BENCH_SMALL_FILES files
# of 1 KiB, 100,000 by default), LARGE: (ORV_BENCH_LARGE_MB MiB in 14 files,
# 2048 by default) and LARGE: with read-back (/V). ORV_BENCH_ONLY=TINY:,
# SMALL:, LARGE: or LARGE:/V runs one row; ORV_BENCH_KEEP keeps the scratch
# directory (BUILD/job-bench-scratch).
set -euo pipefail
build=$(cd "${1:?usage: job_bench.sh BUILD}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch="$build/job-bench-scratch"
host=BENCH
large_mb=${ORV_BENCH_LARGE_MB:-2048}
small_files=${ORV_BENCH_SMALL_FILES:-100000}
only=${ORV_BENCH_ONLY:-}

rm -rf "$scratch"
mkdir -p "$scratch/trees"
trap '[ -n "${ORV_BENCH_KEEP:-}" ] || rm -rf "$scratch"' EXIT

want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# The trees: data that does not repeat, so nothing on the way takes a short cut.
python3 - "$scratch/trees" "$large_mb" "$small_files" "$only" <<'EOF'
import os, random, sys
root, large_mb, small_files, only = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def want(name): return not only or only.startswith(name)
os.makedirs(f"{root}/tiny")
for i, text in enumerate([b"one\n", b"two two\n", b"three three three\n"]):
    open(f"{root}/tiny/f{i}.txt", "wb").write(text)
os.makedirs(f"{root}/small")
if want("SMALL:"):
    pattern = bytes(range(256)) * 5
    for d in range((small_files + 99) // 100):
        os.makedirs(f"{root}/small/d{d}")
        for i in range(min(100, small_files - d * 100)):
            at = (d * 31 + i * 7) % 256
            open(f"{root}/small/d{d}/f{i}", "wb").write(pattern[at:at + 1024])
os.makedirs(f"{root}/large")
if want("LARGE:"):
    total, files = large_mb << 20, 14
    rng = random.Random(1)
    for i in range(files):
        size = total // files + (total % files if i == files - 1 else 0)
        with open(f"{root}/large/large{i}.bin", "wb") as f:
            while size > 0:
                n = min(size, 8 << 20)
                f.write(rng.randbytes(n))
                size -= n
EOF

# A fresh installation in $scratch/c/KESTRALI with the three trees as volumes
# of one target service, a drive of a virtual changer with a blank medium of
# 1 TiB, and the programs in $scratch/c/bin.
make_installation() {
  rm -rf "$scratch/c"
  mkdir -p "$scratch/c/bin"
  cp "$build/jobctl" "$build/mover" "$build/liborvaldrv.so" "$scratch/c/bin/"
  cat >"$scratch/description.txt" <<EOF
system max-processes 2 user backup description "Benchmark installation"
library LIB rotation hanoi first-set 100
rotation LIB days 0x7F hour 22 minute 0 operation BF
media-set 100 label "SET 100"
target-service 1 tsa "$host.TSA" ts $host default-login 1
volume 1 service 1 resource TINY: name-space 2 history history/TINY
volume 2 service 1 resource SMALL: name-space 2 history history/SMALL
volume 3 service 1 resource LARGE: name-space 2 history history/LARGE
vtl create --row 16 --slots 6 --drives 1 --block-size 65536
vtl insert --slot 0 --kind blank --media-kind 1 --capacity 1099511627776 --ew 1073741824
device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 5
tsa "$host.TSA" target $host
resource TINY: $scratch/trees/tiny
resource SMALL: $scratch/trees/small
resource LARGE: $scratch/trees/large
resource C: ..
history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647
history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647
history 3 root-checkpoint 0 root-save 0 root-migrate 2147483647
EOF
  "$build/tools/orvinst" "$scratch/c/KESTRALI" "$scratch/description.txt" >/dev/null
}

export ORV_DRIVES="C=$scratch/c"
export ORV_COMPUTERNAME="$host"

# One full backup of RESOURCE (with read-back when VERIFY is "/V") in a fresh
# installation; prints its start and end, or fails.
job() {
  local resource=$1 verify=$2
  make_installation
  printf '/OP=BF\r\n%s[%s.TSA]%s/%s\r\n' "${verify:+$verify$'\r\n'}" "$host" "$host" "$resource" \
    >"$scratch/c/job.cmd"
  local start end
  start=$EPOCHREALTIME
  if ! "$build/tools/orvqueue" --unattended --jobctl "$scratch/c/bin/jobctl" 'C:\KESTRALI' \
      'C:\job.cmd' </dev/null >"$scratch/orvqueue.out" 2>&1; then
    echo "the job of $resource failed; its output:" >&2
    tail -20 "$scratch/orvqueue.out" >&2
    return 1
  fi
  end=$EPOCHREALTIME
  echo "$start $end"
}

# tar of DIRECTORY into a file: its start and end.
tar_seconds() {
  local start end
  start=$EPOCHREALTIME
  tar -cf "$scratch/tree.tar" -C "$1" .
  end=$EPOCHREALTIME
  rm -f "$scratch/tree.tar"
  echo "$start $end"
}

result=0
row() {  # NAME RESOURCE VERIFY DIRECTORY
  local name=$1 resource=$2 verify=$3 dir=$4
  want "$name" || return 0
  local files bytes
  files=$(find "$dir" -type f | wc -l)
  bytes=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  tar_seconds "$dir" >/dev/null  # the tree into the cache
  local j t
  if ! j=$(job "$resource" "$verify"); then result=1; return 0; fi
  t=$(tar_seconds "$dir")
  python3 - "$name" "$files" "$bytes" $j $t <<'EOF'
import sys
name, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1048576
job = float(sys.argv[5]) - float(sys.argv[4])
tar = float(sys.argv[7]) - float(sys.argv[6])
print(f"{name:9} {files} files, {mib:.0f} MiB")
print(f"  job {job:8.2f} s {mib / job:9.1f} MB/s {files / job:10.0f} files/s")
print(f"  tar {tar:8.2f} s {mib / tar:9.1f} MB/s {files / tar:10.0f} files/s")
ratio = tar / job
def verdict(ok): return "met" if ok else "not met"
if name == "TINY:":
    print(f"  {ratio:.2f} of tar; target at most 0.50 s from orvqueue's start to its exit: "
          f"{verdict(job <= 0.5)}")
elif name == "SMALL:":
    fps = files / job
    print(f"  {fps:.0f} files/s, {ratio:.2f} of tar; target at least 35,000 files/s: "
          f"{verdict(fps >= 35000)}")
elif name == "LARGE:":
    print(f"  throughput {ratio:.2f} of tar; target at least 0.80: {verdict(ratio >= 0.8)}")
else:
    print(f"  throughput {ratio:.2f} of tar; target at least 0.50: {verdict(ratio >= 0.5)}")
EOF
}

echo "whole-job benchmark in $scratch (large tree $large_mb MiB, small tree $small_files files)"
row TINY: TINY: "" "$scratch/trees/tiny"
row SMALL: SMALL: "" "$scratch/trees/small"
row LARGE: LARGE: "" "$scratch/trees/large"
row LARGE:/V LARGE: /V "$scratch/trees/large"
exit "$result"
