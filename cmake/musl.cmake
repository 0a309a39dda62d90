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
set(zelk_musl_target "")
if(CMAKE_C_COMPILER_TARGET)
  set(zelk_musl_target "--target=${CMAKE_C_COMPILER_TARGET}")
endif()
execute_process(COMMAND "${CMAKE_C_COMPILER}" ${zelk_musl_target} -print-file-name=include
                OUTPUT_VARIABLE zelk_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE zelk_result)
if(NOT zelk_result EQUAL 0 OR NOT IS_DIRECTORY "${zelk_compiler_include}")
  message(FATAL_ERROR "${CMAKE_C_COMPILER} does not tell where its own headers are")
endif()

set(zelk_musl_compile "-nostdinc -isystem ${ZELK_MUSL_INCLUDE} -isystem ${zelk_compiler_include}")
set(CMAKE_C_FLAGS_INIT "${zelk_musl_compile}")
set(CMAKE_CXX_FLAGS_INIT "${zelk_musl_compile}")
# -B: the driver takes crt1.o, crti.o and crtn.o from musl; -L: libc.so or libc.a from musl.
set(zelk_musl_link "-B${ZELK_MUSL_LIB} -L${ZELK_MUSL_LIB}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zelk_musl_link} -Wl,--dynamic-linker=${ZELK_MUSL_LOADER}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zelk_musl_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zelk_musl_link}")
