# include/zarvo_version.h is generated from the project version, so the
# header, the soname and the package files never disagree.
set(ZARVO_VERSION_INCLUDE_DIR ${PROJECT_BINARY_DIR}/gen/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zarvo_version.h.in
  ${ZARVO_VERSION_INCLUDE_DIR}/zarvo_version.h @ONLY)
