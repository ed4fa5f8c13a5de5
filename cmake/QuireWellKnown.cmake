# SPDX-License-Identifier: MIT
# The well-known types that ship inside libquire. Their C is generated once, checked in under
# generated/ (so building the library needs no protoc) and compiled into both libraries; their
# headers install as google/protobuf/<name>.quire.h. The link names carry the quire_ prefix
# (link_prefix=quire_), so the shared library exports nothing outside that namespace, and the
# headers map the usual generated names onto them: a user's code generated against an import of
# timestamp.proto links against libquire unchanged.
#
# Regenerate after changing the generator: `make regen-wkt` (or the target quire_regen_wkt). The
# test wkt_up_to_date fails while the checked-in files differ from what the built plugin writes.
set(QUIRE_WKT_NAMES any api descriptor duration empty field_mask source_context struct timestamp
                    type wrappers)
set(QUIRE_WKT_DIR ${PROJECT_SOURCE_DIR}/generated)
set(QUIRE_WKT_SOURCES "")
set(QUIRE_WKT_HEADERS "")
foreach(name IN LISTS QUIRE_WKT_NAMES)
  list(APPEND QUIRE_WKT_SOURCES ${QUIRE_WKT_DIR}/google/protobuf/${name}.quire.c)
  list(APPEND QUIRE_WKT_HEADERS ${QUIRE_WKT_DIR}/google/protobuf/${name}.quire.h)
endforeach()

# Called once the generator target exists.
function(quire_add_wkt_regeneration)
  if(TARGET protoc-gen-quire)
    set(QUIRE_WKT_PROTO_DIR ${QUIRE_PROTOBUF_INCLUDE_DIR})
    # Commas, not semicolons: a CMake list would split into separate command arguments.
    string(REPLACE ";" "," wkt_names "${QUIRE_WKT_NAMES}")
    set(regen_arguments
        -DQUIRE_PROTOC=${QUIRE_PROTOC_EXECUTABLE} -DQUIRE_PLUGIN=$<TARGET_FILE:protoc-gen-quire>
        -DQUIRE_PROTO_DIR=${QUIRE_WKT_PROTO_DIR} -DQUIRE_WKT_NAMES=${wkt_names})
    add_custom_target(quire_regen_wkt
      COMMAND ${CMAKE_COMMAND} ${regen_arguments} -DQUIRE_OUT_DIR=${QUIRE_WKT_DIR}
              -P ${PROJECT_SOURCE_DIR}/cmake/regen_wkt.cmake
      DEPENDS protoc-gen-quire
      COMMENT "quire: regenerating the well-known types under generated/"
      VERBATIM)
    set(QUIRE_WKT_REGEN_ARGUMENTS ${regen_arguments} PARENT_SCOPE)
  endif()
endfunction()
