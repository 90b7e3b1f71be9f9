# Cross build for 32-bit ARM Linux (hard float) with Debian's cross toolchain
# and the multiarch armhf libraries. Binaries run under qemu-arm for ctest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# GCC notes that the argument passing of some aggregates changed in GCC 7.1;
# everything here is built with one compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")

# pkg-config must see the armhf .pc files only (cJSON, libcurl, protobuf-c,
# zlib; mbedTLS has none and is found by path).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/arm-linux-gnueabihf")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/arm-linux-gnueabihf")

# The armhf loader and libc come from Debian's multiarch libc6:armhf (under
# /lib/arm-linux-gnueabihf), the same build as the libraries we link. The
# cross toolchain's own copy under /usr/arm-linux-gnueabihf is a different
# glibc build: mixing its loader with the multiarch libc crashes in
# pthread_create, so qemu looks up target paths from /.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
