# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian ARM Linux with uClibc-ng: Debian's ARM cross compiler (or
# the compiler arm-linux.cmake is given) with a uClibc-ng sysroot, by default the one
# scripts/uclibc-sysroot builds into build/uclibc-armhf (it is built there when missing or out
# of date). ZELK_ARM_SYSROOT names another one, laid out as a root file system (lib/ with
# ld-uClibc.so.1 and libc.so.0, usr/include with the kernel headers, usr/lib). Tests run
# under qemu-arm with that sysroot as the target's root.
set(zelk_uclibc_default "${CMAKE_CURRENT_LIST_DIR}/../build/uclibc-armhf/sysroot")
cmake_path(NORMAL_PATH zelk_uclibc_default)
set(ZELK_ARM_SYSROOT "${zelk_uclibc_default}" CACHE PATH "Root file system of the ARM target (uClibc-ng)")
get_property(zelk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(ZELK_ARM_SYSROOT STREQUAL zelk_uclibc_default AND NOT zelk_in_try_compile)
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/uclibc-sysroot"
                  OUTPUT_QUIET RESULT_VARIABLE zelk_result)
  if(NOT zelk_result EQUAL 0)
    message(FATAL_ERROR "scripts/uclibc-sysroot failed")
  endif()
endif()
if(NOT EXISTS "${ZELK_ARM_SYSROOT}/usr/lib/crt1.o" OR NOT EXISTS "${ZELK_ARM_SYSROOT}/lib/ld-uClibc.so.1")
  message(FATAL_ERROR "No uClibc-ng sysroot in ${ZELK_ARM_SYSROOT}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/arm-linux.cmake")

# The sysroot alone is not enough: Debian's compiler searches its own glibc first. The options
# belong to the compilers, as with musl (musl.cmake): uClibc-ng's headers and the compiler's
# own in place of every system header, start files (-B) and libraries (-L) from the sysroot,
# and uClibc-ng's loader.
list(GET CMAKE_C_COMPILER 0 zelk_c_compiler)
set(zelk_uclibc_target "")
if(zelk_c_compiler MATCHES "clang" AND CMAKE_C_COMPILER_TARGET)
  set(zelk_uclibc_target "--target=${CMAKE_C_COMPILER_TARGET}")
endif()
execute_process(COMMAND "${zelk_c_compiler}" ${zelk_uclibc_target} -print-file-name=include
                OUTPUT_VARIABLE zelk_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(zelk_lib "${ZELK_ARM_SYSROOT}/usr/lib")
set(zelk_uclibc_options "-nostdinc -isystem ${ZELK_ARM_SYSROOT}/usr/include -isystem ${zelk_compiler_include}")
string(APPEND zelk_uclibc_options " -B${zelk_lib} -L${zelk_lib} -Wl,--dynamic-linker=/lib/ld-uClibc.so.1")
foreach(lang C CXX)
  list(GET CMAKE_${lang}_COMPILER 0 zelk_compiler)
  set(zelk_options "${zelk_uclibc_options}")
  # clang turns memcmp into bcmp, a SUSv3 legacy function minimal configurations leave out.
  if(zelk_compiler MATCHES "clang")
    string(PREPEND zelk_options "-Qunused-arguments -fno-builtin-bcmp ")
  endif()
  set(CMAKE_${lang}_COMPILER "${zelk_compiler}" "${zelk_options}")
endforeach()
# The C++ compiler's check links its own libraries (libstdc++, built for glibc), which with
# -Wl,--no-as-needed cannot link against uClibc-ng; the tool's code links by the C driver.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
