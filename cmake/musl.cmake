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

# The compiler's own headers (stddef.h, stdarg.h, intrinsics) come after musl's.
# (This file may be read again with the compilers already given their options.)
list(GET CMAKE_C_COMPILER 0 zelk_c_compiler)
set(zelk_musl_target "")
if(zelk_c_compiler MATCHES "clang" AND CMAKE_C_COMPILER_TARGET)
  set(zelk_musl_target "--target=${CMAKE_C_COMPILER_TARGET}")
endif()
execute_process(COMMAND "${zelk_c_compiler}" ${zelk_musl_target} -print-file-name=include
                OUTPUT_VARIABLE zelk_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE zelk_result)
if(NOT zelk_result EQUAL 0 OR NOT IS_DIRECTORY "${zelk_compiler_include}")
  message(FATAL_ERROR "${zelk_c_compiler} does not tell where its own headers are")
endif()

# The musl options belong to the compilers, as a driver of their own would hold them, so that
# CMAKE_<LANG>_FLAGS and CMAKE_*_LINKER_FLAGS stay the user's. -B: the driver takes crt1.o,
# crti.o and crtn.o from musl; -L: libc.so or libc.a from musl. The options of the link are
# also on compile lines, where the driver ignores them (clang is told not to warn).
set(zelk_musl_options "-nostdinc -isystem ${ZELK_MUSL_INCLUDE} -isystem ${zelk_compiler_include}")
string(APPEND zelk_musl_options " -B${ZELK_MUSL_LIB} -L${ZELK_MUSL_LIB} -Wl,--dynamic-linker=${ZELK_MUSL_LOADER}")
foreach(lang C CXX)
  list(GET CMAKE_${lang}_COMPILER 0 zelk_compiler)
  set(zelk_options "${zelk_musl_options}")
  if(zelk_compiler MATCHES "clang")
    string(PREPEND zelk_options "-Qunused-arguments ")
  endif()
  set(CMAKE_${lang}_COMPILER "${zelk_compiler}" "${zelk_options}")
endforeach()
