# SPDX-License-Identifier: MIT
# libprotobuf's own C++ for a set of .proto files, as a library: the reference peer that the
# differential tests, the differential fuzz target and the benchmark compare quire with. Internal
# to this project; not installed.
#
# quire_reference_code(<target> <OBJECT|STATIC> IMPORT_DIR <dir> OUT_DIR <dir> PROTOS <file>...)
# PROTOS are absolute paths under IMPORT_DIR; the generated files mirror their paths under OUT_DIR.
function(quire_reference_code target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "IMPORT_DIR;OUT_DIR" "PROTOS")
  set(sources "")
  foreach(proto IN LISTS arg_PROTOS)
    file(RELATIVE_PATH relative ${arg_IMPORT_DIR} ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${relative})
    add_custom_command(
      OUTPUT ${arg_OUT_DIR}/${stem}.pb.cc ${arg_OUT_DIR}/${stem}.pb.h
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUT_DIR}
      COMMAND ${QUIRE_PROTOC_EXECUTABLE} --cpp_out=${arg_OUT_DIR} -I${arg_IMPORT_DIR} ${proto}
      DEPENDS ${proto}
      COMMENT "libprotobuf: generating C++ from ${relative}"
      VERBATIM)
    list(APPEND sources ${arg_OUT_DIR}/${stem}.pb.cc)
  endforeach()
  add_library(${target} ${kind} ${sources})
  target_include_directories(${target} SYSTEM PUBLIC ${arg_OUT_DIR} ${QUIRE_PROTOBUF_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC ${QUIRE_LIBPROTOBUF} Threads::Threads)
endfunction()
