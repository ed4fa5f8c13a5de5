# SPDX-License-Identifier: MIT
# Install rules: the headers, both libraries (SONAME libquire.so.1), the code generator (when
# built), a CMake package (find_package(quire CONFIG) -> quire::quire, quire::quire_static,
# quire::protoc-gen-quire and quire_generate()) and quire.pc for pkg-config. Both integrations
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

set(QUIRE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quire)
install(EXPORT quireTargets NAMESPACE quire:: DESTINATION ${QUIRE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quireConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quireConfig.cmake INSTALL_DESTINATION ${QUIRE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quireConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quireConfig.cmake
              ${PROJECT_BINARY_DIR}/quireConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/QuireGenerate.cmake
        DESTINATION ${QUIRE_CMAKE_DIR})

# quire.pc carries absolute paths, so it is written when installing, from the prefix in force then.
set(QUIRE_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/quire.pc)
install(CODE "
  set(QUIRE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(QUIRE_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QUIRE_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  foreach(dir QUIRE_PC_LIBDIR QUIRE_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/quire.pc.in\" \"${QUIRE_PC_FILE}\" @ONLY)
")
install(FILES ${QUIRE_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
