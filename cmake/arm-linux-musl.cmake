# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian ARM Linux with musl: Debian's ARM cross compiler (or
# the compiler arm-linux.cmake is given) with musl-dev:armhf through multiarch. Tests run
# under qemu-arm, which finds musl's loader, /lib/ld-musl-armhf.so.1 from the package musl:armhf,
# on the build machine.
include("${CMAKE_CURRENT_LIST_DIR}/arm-linux.cmake")
set(ZELK_MUSL_TRIPLE arm-linux-musleabihf)
set(ZELK_MUSL_LOADER /lib/ld-musl-armhf.so.1)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
