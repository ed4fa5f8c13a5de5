#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# QUIRE_BUILD_COMPILER is decided again on every configure unless the user set it: a first
# configure that cannot see libprotoc's headers leaves the generator out, and once they are there
# (here: no longer hidden) the next configure adds it, with no cache to clear. A value the user
# gives stays until the user changes it. QUIRE_DEBUG_CHECKS follows a change of the build type.
# Configures only; builds nothing.
#
# usage: configure_test.sh SOURCE_DIR WORK_DIR HIDDEN_DIR
# HIDDEN_DIR: where google/protobuf/compiler/plugin.h is found on this machine.
set -euo pipefail
source=$1 work=$2 hidden=$3

rm -rf "$work"
step=0
# configure EXPECTED [CMAKE ARGS...]: EXPECTED is "with" or "without" the generator.
configure() {
  local expected=$1
  shift
  step=$((step + 1))
  cmake -S "$source" -B "$work" -G Ninja -DQUIRE_BUILD_TESTS=OFF -DQUIRE_BUILD_EXAMPLES=OFF \
    -DQUIRE_INSTALL=OFF "$@" >"$work.$step.log" 2>&1 || { cat "$work.$step.log"; exit 1; }
  # The list is read whole first: with pipefail, grep -q leaving the pipe early can kill ninja with
  # SIGPIPE and fail a check that matched.
  local found=without targets
  targets=$(ninja -C "$work" -t targets all)
  if grep -q '^protoc-gen-quire:' <<<"$targets"; then found=with; fi
  if [ "$found" != "$expected" ]; then
    cat "$work.$step.log"
    echo "configure $step ($*): $found the generator, expected $expected"; exit 1
  fi
  echo "configure $step ($*): $found the generator"
}

configure without -DCMAKE_IGNORE_PATH="$hidden"
grep -q 'missing libprotoc' "$work.1.log" ||
  { echo "the first configure does not say what is missing"; exit 1; }
configure with -UCMAKE_IGNORE_PATH
configure without -DQUIRE_BUILD_COMPILER=OFF
configure without
configure with -DQUIRE_BUILD_COMPILER=AUTO

# QUIRE_DEBUG_CHECKS follows the build type the same way.
checks() {
  if grep -q 'QUIRE_DEBUG_CHECKS=1' "$work/build.ninja"; then echo on; else echo off; fi
}
configure with -DCMAKE_BUILD_TYPE=Debug
[ "$(checks)" = on ] || { echo "a Debug build has no debug checks"; exit 1; }
configure with -DCMAKE_BUILD_TYPE=Release
[ "$(checks)" = off ] || { echo "a Release build kept the debug checks of Debug"; exit 1; }
echo "the debug checks follow the build type"
