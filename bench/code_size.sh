#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bytes of code and static data (text + data + bss, as `size` counts them: no symbols or debug
# information) of the benchmark schemas' generated code, quire's beside libprotobuf's, and of
# quire's runtime library, from a benchmark build.
#
#   bench/code_size.sh [BENCH_BUILD]      (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[ -d "$build/bench" ] || { echo "code_size.sh: no benchmark build in $build (run make bench)" >&2; exit 1; }

report() {  # label files...
  local label=$1
  shift
  [ $# -gt 0 ] || return 0
  size "$@" | awk -v l="$label" 'NR > 1 { t += $1; d += $2; b += $3 }
    END { printf "%-40s %10d %10d %10d %10d\n", l, t, d, b, t + d + b }'
}

printf '%-40s %10s %10s %10s %10s\n' "" text data bss total
for schema in benchmarks google_message1/proto2/benchmark_message1_proto2 \
              google_message1/proto3/benchmark_message1_proto3 \
              google_message2_nogroups/benchmark_message2_nogroups; do
  name=$(basename "$schema")
  report "quire $name" $(find "$build/bench" -path "*quire_bench_quire_code.dir/quire/$schema.quire.c.o")
  report "libprotobuf $name" \
    $(find "$build/bench" -path "*quire_bench_reference_code.dir/libprotobuf/$schema.pb.cc.o")
done
report "quire generated, all" $(find "$build/bench" -path "*quire_bench_quire_code.dir/*.o")
report "libprotobuf generated, all" $(find "$build/bench" -path "*quire_bench_reference_code.dir/*.o")
report "quire runtime (libquire.a)" $(find "$build" -name "libquire.a" | head -1)
