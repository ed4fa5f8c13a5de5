# SPDX-License-Identifier: MIT
# Fails when the static library needs a symbol from outside itself that docs/embedded.md does not
# list: a static link from C, or onto a small target, must provide exactly what that list says.
# The list is the fenced block between the markers <!-- static-link-needs: begin --> and
# <!-- static-link-needs: end -->, one name per line ("#" starts a comment). C++ names are
# demangled and compared without their parameter list ("operator new", "std::to_chars").
#
# cmake -DLIBRARY=libquire.a -DNM=nm -DCXXFILT=c++filt -DLIST=docs/embedded.md [-DSANITIZED=ON]
#       -P this file
foreach(var LIBRARY NM CXXFILT LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# What the list allows.
file(READ "${LIST}" doc)
string(FIND "${doc}" "<!-- static-link-needs: begin -->" begin)
string(FIND "${doc}" "<!-- static-link-needs: end -->" end)
if(begin EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${LIST} has no static-link-needs block")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${doc}" ${begin} ${length} block)
string(REPLACE "\n" ";" block_lines "${block}")
set(allowed "")
foreach(line IN LISTS block_lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^(```|<!--)")
    continue()
  endif()
  list(APPEND allowed "${line}")
endforeach()

# Symbol names as the object files carry them (mangled), so that overloads stay apart.
function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} "${LIBRARY}" OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F ]* [A-Za-z] ([^ ]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
symbols(defined --defined-only)
symbols(undefined --undefined-only)

set(outside "")
foreach(name IN LISTS undefined)
  list(FIND defined "${name}" inside)
  # The linker defines the GOT itself; the sanitizers' runtime comes with their link flags.
  if(inside EQUAL -1 AND NOT name STREQUAL "_GLOBAL_OFFSET_TABLE_"
     AND NOT (SANITIZED AND name MATCHES "^__(asan|ubsan|sanitizer|lsan)_"))
    list(APPEND outside "${name}")
  endif()
endforeach()

# Demangled, without the parameter list: one line per name in, one line out.
set(needed "")
if(outside)
  execute_process(COMMAND ${CXXFILT} ${outside} OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
  string(STRIP "${demangled}" demangled)
  string(REPLACE "\n" ";" demangled "${demangled}")
  foreach(name IN LISTS demangled)
    string(REGEX REPLACE "\\(.*$" "" name "${name}")
    list(APPEND needed "${name}")
  endforeach()
  list(REMOVE_DUPLICATES needed)
endif()
set(unlisted "")
foreach(name IN LISTS needed)
  list(FIND allowed "${name}" known)
  if(known EQUAL -1)
    list(APPEND unlisted "${name}")
  endif()
endforeach()

list(LENGTH needed count)
if(unlisted)
  list(JOIN unlisted "\n  " unlisted)
  message(FATAL_ERROR "${LIBRARY} needs what ${LIST} does not list:\n  ${unlisted}\n"
                      "(list them there if the need is meant, or remove it from the library)")
endif()
list(JOIN needed ", " needed)
message(STATUS "${count} outside symbols, all listed: ${needed}")
