# Install rules: the header, both libraries, the code generator (when built), a CMake package
# (find_package(quire CONFIG) -> quire::quire, quire::quire_static, quire::protoc-gen-quire and
# quire_generate()) and quire.pc for pkg-config. Both integrations name the same library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(quire_shared PROPERTIES EXPORT_NAME quire)
set_target_properties(quire_static PROPERTIES EXPORT_NAME quire_static)

set(QUIRE_INSTALL_TARGETS quire_shared quire_static)
if(TARGET protoc-gen-quire)
  set_target_properties(protoc-gen-quire PROPERTIES EXPORT_NAME protoc-gen-quire)
  list(APPEND QUIRE_INSTALL_TARGETS protoc-gen-quire)
endif()

install(TARGETS ${QUIRE_INSTALL_TARGETS}
  EXPORT quireTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/quire.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/include/quire.hpp)
  install(FILES include/quire.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

set(QUIRE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quire)
install(EXPORT quireTargets NAMESPACE quire:: DESTINATION ${QUIRE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quireConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quireConfig.cmake INSTALL_DESTINATION ${QUIRE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quireConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
set(QUIRE_PACKAGE_FILES ${PROJECT_BINARY_DIR}/quireConfig.cmake
                        ${PROJECT_BINARY_DIR}/quireConfigVersion.cmake)
if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/QuireGenerate.cmake)
  list(APPEND QUIRE_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/cmake/QuireGenerate.cmake)
endif()
install(FILES ${QUIRE_PACKAGE_FILES} DESTINATION ${QUIRE_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/quire.pc.in ${PROJECT_BINARY_DIR}/quire.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quire.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
