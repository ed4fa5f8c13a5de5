#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quire_generate() regenerates a file's code when a .proto it imports changes. A scratch project
# generates app/main.proto, whose field takes its default from an enum of the imported
# app/base.proto; after the build, the imported enum value is renumbered and the project rebuilt:
# the importer's code must carry the new number. Run once per CMake generator given.
#   regenerate_test.sh WORK PROTOC CC tree SOURCE_DIR PLUGIN GENERATOR...
#   regenerate_test.sh WORK PROTOC CC package PREFIX GENERATOR...
set -euo pipefail
work=$1 protoc=$2 cc=$3 mode=$4 where=$5
shift 5
if [ "$mode" = tree ]; then
  plugin=$1
  shift
fi

for generator in "$@"; do
  echo "== $generator"
  dir=$work/$(tr -c 'A-Za-z0-9\n' _ <<<"$generator")
  rm -rf "$dir"
  mkdir -p "$dir/src/proto/app"
  # An older policy version than quire's own: the function must not depend on the caller's.
  cat >"$dir/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(regenerate C)
if(QUIRE_PREFIX)
  find_package(quire CONFIG REQUIRED PATHS ${QUIRE_PREFIX} NO_DEFAULT_PATH)
else()
  include(${QUIRE_SOURCE_DIR}/cmake/QuireGenerate.cmake)
  add_executable(quire::protoc-gen-quire IMPORTED)
  set_target_properties(quire::protoc-gen-quire PROPERTIES IMPORTED_LOCATION ${QUIRE_PLUGIN})
endif()
add_library(app OBJECT)
quire_generate(TARGET app PROTOS proto/app/base.proto proto/app/main.proto IMPORT_DIRS proto)
if(QUIRE_PREFIX)
  target_link_libraries(app PRIVATE quire::quire_static)
else()
  target_include_directories(app PRIVATE ${QUIRE_SOURCE_DIR}/include)
endif()
CMAKE
  cat >"$dir/src/proto/app/main.proto" <<'PROTO'
syntax = "proto2";
package app;
import "app/base.proto";
message Main {
  optional Level level = 1 [default = HIGH];
}
PROTO
  write_base() {
    printf 'syntax = "proto2";\npackage app;\nenum Level {\n  LOW = 0;\n  HIGH = %s;\n}\n' "$1" \
      >"$dir/src/proto/app/base.proto"
  }
  write_base 5

  args=(-S "$dir/src" -B "$dir/build" -G "$generator" -DCMAKE_C_COMPILER="$cc"
        -DQUIRE_PROTOC_EXECUTABLE="$protoc")
  if [ "$mode" = tree ]; then
    args+=(-DQUIRE_SOURCE_DIR="$where" -DQUIRE_PLUGIN="$plugin")
  else
    args+=(-DQUIRE_PREFIX="$where")
  fi
  cmake "${args[@]}" >"$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
  cmake --build "$dir/build" >"$dir/build1.log" || { cat "$dir/build1.log"; exit 1; }
  main=$dir/build/quire_generated/app/main.quire.c
  grep -q 'app__Main_level_default = 5;' "$main" ||
    { echo "the first build did not write the default 5"; exit 1; }

  # Nothing changed, nothing to do: a stale-looking depfile would regenerate on every build.
  if [ "$generator" = Ninja ]; then
    cmake --build "$dir/build" >"$dir/build-again.log" || { cat "$dir/build-again.log"; exit 1; }
    grep -q 'no work to do' "$dir/build-again.log" ||
      { cat "$dir/build-again.log"; echo "a build with nothing changed did work"; exit 1; }
  fi

  # File systems with coarse timestamps must see the edit as newer than the outputs.
  sleep 1
  write_base 7
  cmake --build "$dir/build" >"$dir/build2.log" || { cat "$dir/build2.log"; exit 1; }
  grep -q 'app__Main_level_default = 7;' "$main" ||
    { echo "$generator: editing the imported base.proto did not regenerate main.quire.c"; exit 1; }
  echo "$generator: regenerated"
done
