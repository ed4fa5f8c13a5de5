#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per wire byte of every benchmark operation, counted by callgrind. Timings on a shared
# machine wander; instruction counts repeat, so they are the figure to optimise against.
#
#   bench/instructions.sh [BENCH_BINARY] [FILTER]
#
# BENCH_BINARY defaults to build-bench/bench/quire_bench; FILTER is an extended regular expression
# over "dataset operation" lines (default: everything). Each operation runs twice under callgrind,
# with a few iterations and with many more; the difference, divided by the extra iterations and the
# dataset's wire bytes, leaves out start-up, data loading, the cross-check and first-call costs.
# JOBS (default 3) callgrind runs go at once.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build-bench/bench/quire_bench}
filter=${2:-.}
jobs=${JOBS:-3}
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 1; }
[ -x "$binary" ] || { echo "instructions.sh: no benchmark binary at $binary (run make bench)" >&2; exit 1; }

if "$binary" --list-data | grep -q '^none$'; then
  "$binary"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Extra iterations so that each measurement covers about a megabyte of wire bytes.
count() {  # dataset operation iterations -> instructions collected
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$binary" --repeat "$1" "$2" "$3" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

measure() {  # dataset operation wire_bytes -> one result line
  local dataset=$1 operation=$2 bytes=$3
  local few=2 many
  many=$((few + (1000000 + bytes - 1) / bytes))
  local a b
  a=$(count "$dataset" "$operation" "$few")
  b=$(count "$dataset" "$operation" "$many")
  awk -v d="$dataset" -v o="$operation" -v a="$a" -v b="$b" -v n=$((many - few)) -v w="$bytes" \
    'BEGIN { printf "%-20s %-58s %10.2f\n", d, o, (b - a) / (n * w) }'
}

"$binary" --list-data | grep -E -- "$filter" >"$work/list" || true
[ -s "$work/list" ] || { echo "instructions.sh: nothing matches $filter" >&2; exit 1; }

i=0
while read -r dataset operation bytes; do
  measure "$dataset" "$operation" "$bytes" >"$work/$(printf '%04d' $i)" &
  i=$((i + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done <"$work/list"
wait

printf '%-20s %-58s %10s\n' dataset operation "instr/byte"
cat "$work"/[0-9]*
