#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A C-only program (tests/consumer/static_c: JSON and text, the parts that need the C++ runtime)
# links libquire.a with the C compiler driver, every way a user takes quire:
#   installed   the CMake package of a fresh install (find_package, quire::quire_static), and
#               pkg-config --static with a plain compiler command
#   subproject  add_subdirectory of the sources, and FetchContent from an archive of them; as a
#               sub-project quire builds no examples and its parent's install leaves quire out,
#               unless QUIRE_INSTALL asks for it
# Each program must run, and must not load libquire.so.
#
# usage: static_link_test.sh MODE BUILD_DIR WORK_DIR CONSUMER_DIR SOURCE_DIR CC [FLAGS [EMULATOR
#        [GENERATOR]]]
# FLAGS go to every compile and link (-m32, the sanitizer flags); EMULATOR runs the programs;
# GENERATOR non-empty says that protoc, libprotoc and libprotobuf are there to build the generator.
set -euo pipefail
mode=$1 build=$2 work=$3 consumer=$4 source=$5 cc=$6 flags=${7:-} emulator=${8:-}
generator=${9:-}

rm -rf "$work"
mkdir -p "$work"

# Runs the program and checks that it is linked with libquire.a, not the shared library.
check() {
  local needed
  needed=$(readelf -d "$1")
  if grep -q 'libquire' <<<"$needed"; then
    echo "$1 loads the shared library:"; echo "$needed"; exit 1
  fi
  $emulator "$1"
}

# Configures the consumer project in $work/$1 with the remaining arguments, builds it, runs it.
consumer_build() {
  local dir=$work/$1
  shift
  cmake -S "$consumer" -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; exit 1; }
  check "$dir/static_c"
}

# The quire targets a sub-project build defines must not include the examples.
no_examples() {
  local targets
  targets=$(ninja -C "$1" -t targets all)  # read whole: see configure_test.sh
  if grep -qE '^(no_heap|addressbook):' <<<"$targets"; then
    echo "$1: quire's examples are built as part of a sub-project"; exit 1
  fi
}

# What the consumer's own install puts under $2: only its program, unless $3 is "with-quire".
install_holds() {
  local prefix=$work/$2
  cmake --install "$work/$1" --prefix "$prefix" >"$prefix.log"
  [ -e "$prefix/bin/static_c" ] || { echo "$1: the consumer's program is not installed"; exit 1; }
  if [ "${3:-}" = with-quire ]; then
    [ -e "$prefix/include/quire.h" ] && [ -n "$(find "$prefix" -name libquire.a)" ] ||
      { echo "$1: QUIRE_INSTALL=ON did not install quire"; exit 1; }
  elif [ -n "$(find "$prefix" -name 'quire*' -o -name 'libquire*' -o -name '*.proto')" ]; then
    echo "$1: the consumer's install also installs quire:"; find "$prefix"; exit 1
  fi
}

case $mode in
  installed)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    libdir=$(dirname "$(find "$prefix" -name libquire.a -print -quit)")

    echo "== CMake package, C only: quire::quire_static"
    consumer_build package -DQUIRE_FROM=package -DCMAKE_PREFIX_PATH="$prefix"

    echo "== pkg-config --static and a plain C compiler command"
    libs=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --static --libs quire)
    cflags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --static --cflags quire)
    echo "pkg-config --static --libs quire: $libs"
    # -lquire finds libquire.so first in the same directory; a static link names the archive.
    libs=${libs/-lquire/-l:libquire.a}
    # shellcheck disable=SC2086 # the flags are word lists
    "$cc" $flags -std=c11 -Wall -Wextra -Werror $cflags "$consumer/static_c.c" $libs \
      -o "$work/pkgconfig_static_c"
    check "$work/pkgconfig_static_c"
    ;;
  subproject)
    echo "== add_subdirectory"
    # The generator is left out to keep the test short; the library and its interface are the
    # same either way.
    consumer_build subdirectory -DQUIRE_FROM=subdirectory -DQUIRE_SOURCE_DIR="$source" \
      -DQUIRE_BUILD_COMPILER=OFF
    no_examples "$work/subdirectory"
    install_holds subdirectory subdirectory-prefix

    echo "== FetchContent from a source archive"
    # What a checkout holds that the library build reads.
    tar -czf "$work/quire.tar.gz" -C "$source" CMakeLists.txt cmake include src compiler generated \
      examples
    # Here quire decides about its generator as it does by default, and the consumer generates a
    # schema with it.
    consumer_build fetchcontent -DQUIRE_FROM=fetchcontent -DQUIRE_ARCHIVE="$work/quire.tar.gz"
    if [ -n "$generator" ]; then
      [ -e "$work/fetchcontent/quire_generated/app/point.quire.c" ] ||
        { echo "quire_generate() did not run in the consumer project"; exit 1; }
    fi
    no_examples "$work/fetchcontent"
    install_holds fetchcontent fetchcontent-prefix
    cmake "$work/fetchcontent" -DQUIRE_INSTALL=ON >"$work/fetchcontent.reconfigure.log"
    install_holds fetchcontent fetchcontent-prefix-with-quire with-quire
    ;;
  *)
    echo "unknown mode $mode"; exit 2 ;;
esac
echo "linked from C with libquire.a: $mode"
