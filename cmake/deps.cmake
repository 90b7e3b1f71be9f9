# Third-party libraries, all from Debian packages (see scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PROTOBUFC REQUIRED IMPORTED_TARGET libprotobuf-c)
# CRC-32 of firmware images (libcurl loads zlib into the process anyway).
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

# mbedTLS 2.28 ships no pkg-config files.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/ssl.h REQUIRED)
find_library(MBEDTLS_LIB mbedtls REQUIRED)
find_library(MBEDX509_LIB mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)

add_library(zarvo_deps INTERFACE)
target_include_directories(zarvo_deps INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(zarvo_deps INTERFACE
  PkgConfig::CJSON PkgConfig::CURL PkgConfig::PROTOBUFC PkgConfig::ZLIB
  ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB}
  Threads::Threads)
