# SPDX-License-Identifier: MIT
# Install rules: the headers, both libraries (SONAME libquire.so.1), the code generator (when
# built), the well-known types' .proto files, a CMake package (find_package(quire CONFIG) ->
# quire::quire, quire::quire_static, quire::protoc-gen-quire and quire_generate()) and quire.pc for
# pkg-config. Both integrations
# name the same library, and both are relocatable: `cmake --install --prefix P` gives files that
# point into P, not into the prefix the build was configured with.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(quire_shared PROPERTIES EXPORT_NAME quire)
set_target_properties(quire_static PROPERTIES EXPORT_NAME quire_static)

install(TARGETS quire_shared quire_static
  EXPORT quireTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET protoc-gen-quire)
  set_target_properties(protoc-gen-quire PROPERTIES EXPORT_NAME protoc-gen-quire)
  install(TARGETS protoc-gen-quire EXPORT quireTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/quire.h include/quire.hpp include/quire_time.h include/quire_any.h include/quire_speed.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${QUIRE_WKT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/google/protobuf)

# The .proto files of the well-known types, so that a schema importing one compiles on a machine
# with protoc but without libprotobuf's headers: quire_generate() and quire.pc's protodir point
# protoc at them. They are the files libquire's checked-in code was generated from, taken from
# libprotobuf-dev when this build found it. Not in include/: libprotobuf-dev installs the same paths
# there, and two packages must not own one file.
set(QUIRE_PROTO_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quire/proto)
set(QUIRE_WKT_PROTOS "")
if(QUIRE_PROTOBUF_INCLUDE_DIR)
  foreach(name IN LISTS QUIRE_WKT_NAMES)
    set(proto ${QUIRE_PROTOBUF_INCLUDE_DIR}/google/protobuf/${name}.proto)
    if(EXISTS ${proto})
      list(APPEND QUIRE_WKT_PROTOS ${proto})
    endif()
  endforeach()
endif()
list(LENGTH QUIRE_WKT_NAMES wkt_count)
list(LENGTH QUIRE_WKT_PROTOS wkt_found)
if(wkt_found EQUAL wkt_count)
  install(FILES ${QUIRE_WKT_PROTOS} DESTINATION ${QUIRE_PROTO_INSTALL_DIR}/google/protobuf)
  set(QUIRE_INSTALLS_WKT_PROTOS ON)
else()
  set(QUIRE_INSTALLS_WKT_PROTOS OFF)
  message(STATUS "quire: the well-known types' .proto files are not installed (libprotobuf-dev's "
                 "google/protobuf/*.proto not found); importers will need them on the user's machine")
endif()

set(QUIRE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quire)
install(EXPORT quireTargets NAMESPACE quire:: DESTINATION ${QUIRE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quireConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quireConfig.cmake INSTALL_DESTINATION ${QUIRE_CMAKE_DIR}
  PATH_VARS QUIRE_PROTO_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quireConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quireConfig.cmake
              ${PROJECT_BINARY_DIR}/quireConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/QuireGenerate.cmake
        DESTINATION ${QUIRE_CMAKE_DIR})

# What a static link needs beyond libquire.a: the C++ runtime, as the CMake package's
# quire::quire_static carries it (CMakeLists.txt).
set(QUIRE_PC_LIBS_PRIVATE "")
foreach(library IN LISTS QUIRE_CXX_RUNTIME_LIBRARIES)
  if(IS_ABSOLUTE "${library}" OR library MATCHES "^-")
    list(APPEND QUIRE_PC_LIBS_PRIVATE "${library}")
  else()
    list(APPEND QUIRE_PC_LIBS_PRIVATE "-l${library}")
  endif()
endforeach()
string(REPLACE ";" " " QUIRE_PC_LIBS_PRIVATE "${QUIRE_PC_LIBS_PRIVATE}")

# quire.pc carries absolute paths, so it is written when installing, from the prefix in force then,
# into a scratch directory of that prefix's own: two installs of one build into different prefixes
# may run at once (the tests do), and must not hand each other their file.
install(CODE "
  set(QUIRE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(QUIRE_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QUIRE_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QUIRE_PC_PROTODIR \"${QUIRE_PROTO_INSTALL_DIR}\")
  set(QUIRE_PC_LIBS_PRIVATE \"${QUIRE_PC_LIBS_PRIVATE}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  foreach(dir QUIRE_PC_LIBDIR QUIRE_PC_INCLUDEDIR QUIRE_PC_PROTODIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  string(MD5 scratch \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(scratch \"${PROJECT_BINARY_DIR}/pkgconfig/\${scratch}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/quire.pc.in\" \"\${scratch}/quire.pc\" @ONLY)
  set(destination \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  if(NOT IS_ABSOLUTE \"\${destination}\")
    set(destination \"\${CMAKE_INSTALL_PREFIX}/\${destination}\")
  endif()
  file(INSTALL DESTINATION \"\${destination}\" TYPE FILE FILES \"\${scratch}/quire.pc\")
")
