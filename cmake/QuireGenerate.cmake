# SPDX-License-Identifier: MIT
# quire_generate(TARGET <target> PROTOS <file>... [IMPORT_DIRS <dir>...] [OUT_DIR <dir>])
#
# Runs protoc with protoc-gen-quire over each .proto file and adds the generated <name>.quire.c to
# <target>, with OUT_DIR (default: <current binary dir>/quire_generated) as a public include
# directory of the build tree. The generated code includes quire.h: link the target to
# quire::quire (or quire::quire_static), which provides it. Each file is named by its path relative
# to the first IMPORT_DIR containing it (or to its own directory), and its outputs mirror that path
# under OUT_DIR: with IMPORT_DIRS proto, proto/app/order.proto gives app/order.quire.h and
# app/order.quire.c. IMPORT_DIRS are also the -I paths through which imports are found. Relative
# paths are taken from the current source dir.
#
# The well-known types (google/protobuf/timestamp.proto and the others libquire ships) are never
# generated here: libquire carries their code and headers. Their import path is added by itself,
# so a .proto that imports one builds with no extra step; a WKT file listed in PROTOS is skipped.
# The path is QUIRE_WKT_IMPORT_DIR: an installed quire package sets it to the .proto files it
# installed (share/quire/proto), so libprotobuf's headers need not be on the machine; otherwise it
# is looked up where google/protobuf/timestamp.proto is found.
#
# The plugin is the target quire::protoc-gen-quire: the in-tree executable in quire's own build,
# the imported one from an installed quire package. protoc is QUIRE_PROTOC_EXECUTABLE, looked up
# on PATH when unset.
#
# The outputs depend on the .proto and on every file it imports, directly or not: protoc writes
# the imports it read into a depfile, so editing an imported enum regenerates its importers.
include_guard(GLOBAL)
# Depfile paths are taken as written, relative to the build tree when relative, whatever the
# including project's own policy version; the function records the policies set here.
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 NEW)
endif()

function(quire_generate)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;OUT_DIR" "PROTOS;IMPORT_DIRS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quire_generate: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET OR NOT TARGET ${arg_TARGET})
    message(FATAL_ERROR "quire_generate: TARGET must name an existing target")
  endif()
  if(NOT arg_PROTOS)
    message(FATAL_ERROR "quire_generate: no PROTOS given")
  endif()
  if(NOT TARGET quire::protoc-gen-quire)
    message(FATAL_ERROR "quire_generate: the code generator quire::protoc-gen-quire is not "
                        "available (was quire built with QUIRE_BUILD_COMPILER?)")
  endif()
  if(NOT QUIRE_PROTOC_EXECUTABLE)
    find_program(QUIRE_PROTOC_EXECUTABLE protoc REQUIRED)
  endif()

  if(NOT arg_OUT_DIR)
    set(arg_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/quire_generated)
  endif()
  get_filename_component(out_dir "${arg_OUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  set(import_dirs "")
  foreach(dir IN LISTS arg_IMPORT_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND import_dirs "${dir}")
  endforeach()

  if(NOT QUIRE_WKT_IMPORT_DIR)
    find_path(QUIRE_WKT_IMPORT_DIR google/protobuf/timestamp.proto)
  endif()
  if(QUIRE_WKT_IMPORT_DIR)
    list(APPEND import_dirs "${QUIRE_WKT_IMPORT_DIR}")
  endif()
  set(wkt_names any api descriptor duration empty field_mask source_context struct timestamp type
                wrappers)

  set(generated "")
  foreach(proto IN LISTS arg_PROTOS)
    get_filename_component(proto "${proto}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(relative "")
    foreach(dir IN LISTS import_dirs)
      file(RELATIVE_PATH candidate "${dir}" "${proto}")
      if(NOT candidate MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${candidate}")
        set(relative "${candidate}")
        break()
      endif()
    endforeach()
    set(include_flags "")
    if(relative STREQUAL "")
      get_filename_component(own_dir "${proto}" DIRECTORY)
      get_filename_component(relative "${proto}" NAME)
      list(APPEND include_flags "-I${own_dir}")
    endif()
    foreach(dir IN LISTS import_dirs)
      list(APPEND include_flags "-I${dir}")
    endforeach()

    string(REGEX REPLACE "\\.proto$" "" stem "${relative}")
    if(stem MATCHES "^google/protobuf/([a-z_]+)$")
      list(FIND wkt_names "${CMAKE_MATCH_1}" wkt_index)
      if(wkt_index GREATER -1)
        continue()
      endif()
    endif()
    # The .c first: protoc's depfile names the outputs in that order, and Ninja takes a depfile
    # whose first target is not the rule's first output as stale, regenerating on every build.
    set(outputs "${out_dir}/${stem}.quire.c" "${out_dir}/${stem}.quire.h")
    string(MAKE_C_IDENTIFIER "${out_dir}/${stem}" depfile_name)
    set(depfile_dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/quire_generate")
    set(depfile "${depfile_dir}/${depfile_name}.d")
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}" "${depfile_dir}"
      COMMAND ${QUIRE_PROTOC_EXECUTABLE}
              "--plugin=protoc-gen-quire=$<TARGET_FILE:quire::protoc-gen-quire>"
              "--quire_out=${out_dir}" "--dependency_out=${depfile}" ${include_flags} "${proto}"
      DEPENDS "${proto}" "$<TARGET_FILE:quire::protoc-gen-quire>"
      DEPFILE "${depfile}"
      COMMENT "quire: generating C code from ${relative}"
      VERBATIM)
    list(APPEND generated ${outputs})
  endforeach()

  target_sources(${arg_TARGET} PRIVATE ${generated})
  # Build tree only: the generated headers are not installed, and an installed export of the target
  # must not carry a path into this build.
  target_include_directories(${arg_TARGET} PUBLIC "$<BUILD_INTERFACE:${out_dir}>")
endfunction()
