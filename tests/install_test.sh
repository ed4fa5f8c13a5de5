#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs quire into a fresh prefix and builds the out-of-tree project tests/consumer against it
# twice, the two ways the README gives: the CMake package (find_package + quire_generate) and
# pkg-config with a plain compiler command. Nothing from the source or build tree is on any path
# the consumer sees, so a file missing from the install fails here. protoc is a copy that finds no
# .proto files of its own (libprotobuf's headers are not on its path): the consumer's import of
# google/protobuf/timestamp.proto must resolve through the .proto files installed with quire, as on
# a machine with protoc but without libprotobuf-dev. Last, the installed quire_generate() must
# regenerate code when a .proto it imports changes.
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
  include/google/protobuf/timestamp.quire.h bin/protoc-gen-quire \
  share/quire/proto/google/protobuf/timestamp.proto share/quire/proto/google/protobuf/any.proto; do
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

# protoc looks for the well-known types beside its own executable (../include); a copy elsewhere
# sees only the -I paths it is given.
alone=$work/protoc-alone/bin/protoc
mkdir -p "$(dirname "$alone")"
cp "$(command -v "$protoc")" "$alone"
if "$alone" -I "$consumer/proto" --descriptor_set_out=/dev/null consumer/greeting.proto \
  2>/dev/null; then
  echo "note: this protoc knows the well-known types by itself; the check below proves less"
fi

echo "== protoc-gen-quire --version"
version=$(sed -n 's/^#define QUIRE_VERSION "\(.*\)"$/\1/p' "$prefix/include/quire.h")
reported=$("$prefix/bin/protoc-gen-quire" --version)
[ "$reported" = "protoc-gen-quire $version" ] ||
  { echo "--version says '$reported', quire.h is $version"; exit 1; }
echo "$reported"

echo "== CMake package: find_package(quire) + quire_generate()"
cmake -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQUIRE_PROTOC_EXECUTABLE="$alone" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/cmake-configure.log" || { cat "$work/cmake-configure.log"; exit 1; }
grep -q -- "-I$prefix/share/quire/proto" "$work/cmake/build.ninja" ||
  { echo "quire_generate() does not put the installed .proto files on protoc's path"; exit 1; }
if grep -qE -- '-I/usr(/local)?/include' "$work/cmake/build.ninja"; then
  echo "quire_generate() puts the system's include directory on protoc's path"; exit 1
fi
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
protodir=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=protodir quire)
"$alone" --plugin=protoc-gen-quire="$prefix/bin/protoc-gen-quire" --quire_out="$out" \
  -I "$consumer/proto" -I "$protodir" consumer/greeting.proto
# shellcheck disable=SC2046,SC2086 # pkg-config output and the flags are word lists
"$cc" $flags -std=c11 -Wall -Wextra -Werror -I"$out" "$consumer/main.c" \
  "$out/consumer/greeting.quire.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs quire) -o "$out/greeting"
LD_LIBRARY_PATH="$libdir" uses_installed_library "$out/greeting"
LD_LIBRARY_PATH="$libdir" "$out/greeting"

echo "== the installed quire_generate() regenerates when an imported .proto changes"
bash "$(dirname "$0")/regenerate_test.sh" "$work/regenerate" "$protoc" "$cc" package "$prefix" \
  Ninja "Unix Makefiles"
