# Installs libzarvo.so with its soname link, the public headers, a
# pkg-config file and a CMake package (find_package(zarvo) gives zarvo::zarvo).
include(CMakePackageConfigHelpers)

set(ZARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zarvo)

install(TARGETS zarvo EXPORT zarvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB ZARVO_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ZARVO_PUBLIC_HEADERS} ${ZARVO_VERSION_INCLUDE_DIR}/zarvo_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT zarvoTargets NAMESPACE zarvo:: DESTINATION ${ZARVO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zarvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zarvoConfig.cmake INSTALL_DESTINATION ${ZARVO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zarvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zarvoConfig.cmake ${PROJECT_BINARY_DIR}/zarvoConfigVersion.cmake
  DESTINATION ${ZARVO_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/zarvo.pc.in ${PROJECT_BINARY_DIR}/zarvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
