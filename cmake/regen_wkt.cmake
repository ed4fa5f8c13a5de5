# SPDX-License-Identifier: MIT
# cmake -DQUIRE_PROTOC=... -DQUIRE_PLUGIN=... -DQUIRE_PROTO_DIR=... -DQUIRE_WKT_NAMES=a,b
#       -DQUIRE_OUT_DIR=<dir> [-DQUIRE_COMPARE_WITH=<dir>] -P regen_wkt.cmake
# Writes the well-known types' C under QUIRE_OUT_DIR; with QUIRE_COMPARE_WITH, fails on any file
# that differs from (or is missing in) that directory.
string(REPLACE "," ";" QUIRE_WKT_NAMES "${QUIRE_WKT_NAMES}")
set(protos "")
foreach(name IN LISTS QUIRE_WKT_NAMES)
  list(APPEND protos google/protobuf/${name}.proto)
endforeach()
file(MAKE_DIRECTORY ${QUIRE_OUT_DIR})
execute_process(
  COMMAND ${QUIRE_PROTOC} --plugin=protoc-gen-quire=${QUIRE_PLUGIN} --quire_opt=link_prefix=quire_
          --quire_out=${QUIRE_OUT_DIR} -I${QUIRE_PROTO_DIR} ${protos}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "protoc failed generating the well-known types")
endif()
if(DEFINED QUIRE_COMPARE_WITH)
  set(stale "")
  foreach(name IN LISTS QUIRE_WKT_NAMES)
    foreach(suffix h c)
      set(file google/protobuf/${name}.quire.${suffix})
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${QUIRE_OUT_DIR}/${file}
                              ${QUIRE_COMPARE_WITH}/${file} RESULT_VARIABLE differs)
      if(differs)
        list(APPEND stale ${file})
      endif()
    endforeach()
  endforeach()
  if(stale)
    string(REPLACE ";" "\n  " stale "${stale}")
    message(FATAL_ERROR "checked-in well-known types differ from what the built generator "
                        "writes; run `make regen-wkt` and commit generated/:\n  ${stale}")
  endif()
endif()
