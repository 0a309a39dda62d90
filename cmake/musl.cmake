# SPDX-License-Identifier: MIT
# Builds against musl as Debian's multiarch packages lay it out (musl-dev, musl-dev:<arch>),
# with an ordinary GCC or clang and no wrapper: musl's headers and the compiler's own take the
# place of every system header, C++ ones included, and the link takes musl's start files,
# libc and dynamic loader. Included by the musl toolchain files after they have named the
# compilers, with these set:
#   ZELK_MUSL_TRIPLE  the multiarch name, e.g. x86_64-linux-musl
#   ZELK_MUSL_LOADER  musl's dynamic loader on the target, e.g. /lib/ld-musl-x86_64.so.1
# ZELK_MUSL_INCLUDE and ZELK_MUSL_LIB name other places for the headers and the libraries.
# Only sources that use nothing but the C library build this way, as the tool's do.

set(ZELK_MUSL_INCLUDE "/usr/include/${ZELK_MUSL_TRIPLE}" CACHE PATH "musl's headers")
set(ZELK_MUSL_LIB "/usr/lib/${ZELK_MUSL_TRIPLE}" CACHE PATH "musl's start files and libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELK_MUSL_INCLUDE ZELK_MUSL_LIB)
if(NOT EXISTS "${ZELK_MUSL_INCLUDE}/stdio.h" OR NOT EXISTS "${ZELK_MUSL_LIB}/crt1.o")
  message(FATAL_ERROR "No musl in ${ZELK_MUSL_INCLUDE} and ${ZELK_MUSL_LIB} (Debian package musl-dev)")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/own_libc.cmake")
zelk_own_libc("${ZELK_MUSL_INCLUDE}" "${ZELK_MUSL_LIB}" "${ZELK_MUSL_LOADER}")
