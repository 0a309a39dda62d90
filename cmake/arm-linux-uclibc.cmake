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

# The sysroot alone is not enough: Debian's compiler searches its own glibc first. So the
# compilers are given uClibc-ng's headers, start files, libraries and loader, as for musl.
# clang turns memcmp into bcmp, a SUSv3 legacy function minimal configurations leave out.
include("${CMAKE_CURRENT_LIST_DIR}/own_libc.cmake")
zelk_own_libc("${ZELK_ARM_SYSROOT}/usr/include" "${ZELK_ARM_SYSROOT}/usr/lib" /lib/ld-uClibc.so.1
              -fno-builtin-bcmp)
# The C++ compiler's check links its own libraries (libstdc++, built for glibc), which with
# -Wl,--no-as-needed cannot link against uClibc-ng; the tool's code links by the C driver.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
