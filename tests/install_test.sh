#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs quire into a fresh prefix and builds the out-of-tree project tests/consumer against it
# twice, the two ways the README gives: the CMake package (find_package + quire_generate) and
# pkg-config with a plain compiler command. Nothing from the source or build tree is on any path
# the consumer sees, so a file missing from the install fails here. Last, the installed
# quire_generate() must regenerate code when a .proto it imports changes.
#
# usage: install_test.sh BUILD_DIR WORK_DIR CONSUMER_DIR CC CXX PROTOC [EXTRA_FLAGS]
# EXTRA_FLAGS go to every compile and link (the sanitizer flags when quire was built with them).
set -euo pipefail
build=$1 work=$2 consumer=$3 cc=$4 cxx=$5 protoc=$6 flags=${7:-}
prefix=$work/prefix

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for file in include/quire.h include/quire.hpp include/quire_time.h include/quire_any.h \
  include/google/protobuf/timestamp.quire.h bin/protoc-gen-quire; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name libquire.so.1 -print -quit)")
[ -n "$libdir" ] && [ -e "$libdir/libquire.a" ] && [ -e "$libdir/pkgconfig/quire.pc" ] ||
  { echo "libquire.so.1, libquire.a or quire.pc missing under $prefix"; exit 1; }

# The executable must load the installed library through its SONAME.
# ldd's output is read whole first: with pipefail, grep -q leaving the pipe early can kill ldd with
# SIGPIPE and fail a check that matched.
uses_installed_library() {
  local libraries
  libraries=$(ldd "$1")
  grep -q "libquire.so.1 => $libdir/libquire.so.1" <<<"$libraries" ||
    { echo "$1 does not load $libdir/libquire.so.1:"; echo "$libraries"; exit 1; }
}

echo "== protoc-gen-quire --version"
version=$(sed -n 's/^#define QUIRE_VERSION "\(.*\)"$/\1/p' "$prefix/include/quire.h")
reported=$("$prefix/bin/protoc-gen-quire" --version)
[ "$reported" = "protoc-gen-quire $version" ] ||
  { echo "--version says '$reported', quire.h is $version"; exit 1; }
echo "$reported"

echo "== CMake package: find_package(quire) + quire_generate()"
cmake -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQUIRE_PROTOC_EXECUTABLE="$protoc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/cmake-configure.log" || { cat "$work/cmake-configure.log"; exit 1; }
cmake --build "$work/cmake"
uses_installed_library "$work/cmake/consumer"
"$work/cmake/consumer"
"$work/cmake/consumer_static"
"$work/cmake/consumer_cpp"

echo "== delimited stream: quire -> libprotobuf -> quire, same bytes"
"$protoc" --cpp_out="$work" -I "$consumer/proto" consumer/greeting.proto
# shellcheck disable=SC2086 # the flags are a word list
"$cxx" $flags -std=c++17 -I"$work" "$consumer/peer.cpp" "$work/consumer/greeting.pb.cc" \
  -lprotobuf -pthread -o "$work/peer"
"$work/cmake/consumer" write "$work/quire.stream"
"$work/peer" "$work/quire.stream" "$work/libprotobuf.stream"
cmp "$work/quire.stream" "$work/libprotobuf.stream"
"$work/cmake/consumer" read "$work/libprotobuf.stream"

echo "== a generated header refuses an older quire.h"
mkdir -p "$work/old/include"
sed 's/^#define QUIRE_VERSION_NUMBER .*/#define QUIRE_VERSION_NUMBER 1000000u/' \
  "$prefix/include/quire.h" >"$work/old/include/quire.h"
header=$(find "$work/cmake" -name greeting.quire.h -print -quit)
if "$cc" -fsyntax-only -I"$work/old/include" -I"$prefix/include" -x c "$header" \
  2>"$work/old/errors.log"; then
  echo "the generated header compiled against an older quire.h"; exit 1
fi
grep -q "needs quire.h $version or newer" "$work/old/errors.log" ||
  { cat "$work/old/errors.log"; exit 1; }
echo "refused: $(grep -o 'error: .*' "$work/old/errors.log" | head -1)"

echo "== pkg-config and a plain compiler command"
out=$work/plain
mkdir -p "$out"
"$protoc" --plugin=protoc-gen-quire="$prefix/bin/protoc-gen-quire" --quire_out="$out" \
  -I "$consumer/proto" consumer/greeting.proto
# shellcheck disable=SC2046,SC2086 # pkg-config output and the flags are word lists
"$cc" $flags -std=c11 -Wall -Wextra -Werror -I"$out" "$consumer/main.c" \
  "$out/consumer/greeting.quire.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs quire) -o "$out/greeting"
LD_LIBRARY_PATH="$libdir" uses_installed_library "$out/greeting"
LD_LIBRARY_PATH="$libdir" "$out/greeting"

echo "== the installed quire_generate() regenerates when an imported .proto changes"
bash "$(dirname "$0")/regenerate_test.sh" "$work/regenerate" "$protoc" "$cc" package "$prefix" \
  Ninja "Unix Makefiles"
