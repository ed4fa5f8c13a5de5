#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Follows the README's quick start word for word in a scratch directory: HOME is the scratch
# directory (so "$HOME/.local" is a private prefix there), quire/ holds a copy of the sources, and
# every block the README marks is used as written:
#   <!-- quickstart-file: PATH -->   the next fenced block is the file PATH
#   <!-- quickstart-run: DIR -->     the next fenced block runs in DIR (quire or hello)
#   <!-- quickstart-output -->       the next fenced block is a line the last run printed
#
# usage: readme_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2

rm -rf "$work"
mkdir -p "$work/quire" "$work/blocks"
# What a checkout holds that the library and generator build reads.
for entry in CMakeLists.txt cmake include src compiler generated examples; do
  cp -r "$source_dir/$entry" "$work/quire/"
done

# Split the marked blocks out: blocks/N.kind holds the block, blocks/N.arg its argument.
awk -v out="$work/blocks" '
  /^<!-- quickstart-(file|run|output)/ {
    kind = $2; sub(/^quickstart-/, "", kind); sub(/:$/, "", kind)
    arg = ($3 == "-->") ? "" : $3
    pending = 1; next
  }
  pending && /^```/ { pending = 0; inside = 1; n++; printf "%s", arg > (out "/" n ".arg");
                      close(out "/" n ".arg"); file = out "/" n "." kind; printf "" > file; next }
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file }
' "$source_dir/README.md"

count=$(find "$work/blocks" -name '*.run' | wc -l)
[ "$count" -ge 2 ] || { echo "the README marks $count blocks to run; expected the quick start"; exit 1; }

export HOME=$work
# A test among others: the copy of quire builds on a few cores, not all of them.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
last_output=""
for block in $(find "$work/blocks" -name '*.*' ! -name '*.arg' | sort -t/ -k1 -V); do
  n=$(basename "$block"); n=${n%%.*}
  kind=${block##*.}
  arg=$(cat "$work/blocks/$n.arg")
  case $kind in
    file)
      mkdir -p "$(dirname "$work/$arg")"
      cp "$block" "$work/$arg"
      ;;
    run)
      echo "== in $arg:"; sed 's/^/   /' "$block"
      last_output=$work/blocks/$n.log
      (cd "$work/$arg" && bash -euo pipefail "$block") >"$last_output" 2>&1 ||
        { cat "$last_output"; echo "the block above failed"; exit 1; }
      ;;
    output)
      while IFS= read -r line; do
        grep -qxF -- "$line" "$last_output" ||
          { cat "$last_output"; echo "expected the line: $line"; exit 1; }
        echo "   -> $line"
      done <"$block"
      ;;
  esac
done
echo "the quick start works as written"
