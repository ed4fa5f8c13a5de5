# SPDX-License-Identifier: MIT
# The include graph of src/ points one way. Each folder (room) may include itself, the public and
# generated headers, and the rooms listed for it here, and nothing else; the list is the one
# statement of the allowed edges (docs/architecture.md explains them). core sits at the bottom,
# lex and reflect just above it, decode and encode above those, lifecycle and format on top, with
# service and wkt beside them, and ops (the operations on whole trees) above decode and reflect. A new folder fails until it is given a line.
#
#   cmake -DSOURCE_DIR=<repo>/src -P include_graph.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_core "")
set(allowed_lex core)
set(allowed_reflect core lex)
set(allowed_decode core)
set(allowed_encode core)
set(allowed_lifecycle core reflect encode)
set(allowed_format core lex reflect)
set(allowed_service core)
set(allowed_wkt core lex)
set(allowed_ops core decode reflect)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "include_graph: SOURCE_DIR (${SOURCE_DIR}) is not a directory")
endif()

file(GLOB rooms LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(violations "")
set(edges 0)
foreach(room IN LISTS rooms)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${room}")
    continue()
  endif()
  if(NOT DEFINED allowed_${room})
    string(APPEND violations "\n  src/${room}/ is not in the table of allowed includes")
    continue()
  endif()
  file(GLOB_RECURSE files "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.c"
       "${SOURCE_DIR}/${room}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" path "${line}")
      string(FIND "${path}" "/" slash)
      if(slash EQUAL -1)
        continue()
      endif()
      string(SUBSTRING "${path}" 0 ${slash} target)
      # Includes that do not name a room of src/ are public or generated headers.
      if(target STREQUAL room OR NOT IS_DIRECTORY "${SOURCE_DIR}/${target}")
        continue()
      endif()
      math(EXPR edges "${edges} + 1")
      if(NOT target IN_LIST allowed_${room})
        file(RELATIVE_PATH shown "${SOURCE_DIR}/.." "${file}")
        string(APPEND violations "\n  ${shown} includes \"${path}\" (${room} may include: "
               "${allowed_${room}})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "include_graph: includes against the one-way graph:${violations}")
endif()
if(edges EQUAL 0)
  message(FATAL_ERROR "include_graph: no include between rooms found; is SOURCE_DIR right?")
endif()
message(STATUS "include_graph: ${edges} includes between rooms, all allowed")
