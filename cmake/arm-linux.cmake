# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian ARM Linux.
#
# Defaults to Debian's arm-linux-gnueabihf toolchain (g++-arm-linux-gnueabihf). Another ARM
# Linux toolchain, a musl or uClibc one from a firmware build for instance, drops in through
# cache variables:
#   ZELK_ARM_PREFIX   compiler prefix, a command name or a full path without "gcc"/"g++"
#                     (e.g. /opt/fw/host/bin/arm-buildroot-linux-musleabihf-)
#   CMAKE_C_COMPILER, CMAKE_CXX_COMPILER
#                     compilers of the user's choice, used as given instead of the prefix's
#                     (one given alone names the other: clang -> clang++, ...gcc -> ...g++);
#                     clang is passed --target=${ZELK_ARM_TARGET}
#   ZELK_ARM_TARGET   the target triple given to clang (default arm-linux-gnueabihf)
#   ZELK_ARM_SYSROOT  the target's root file system: where the emulator finds the dynamic
#                     loader and the shared libraries, and where find_* calls look. A
#                     sysroot laid out as a root file system (with usr/include) is also
#                     passed to the compiler as --sysroot; Debian's multiarch directory is not,
#                     as its compiler knows its own paths.
# Target binaries are run under qemu-arm user-mode emulation (CMAKE_CROSSCOMPILING_EMULATOR),
# so that CTest runs the tests on the build machine; ZELK_ARM_EMULATOR names another one.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZELK_ARM_PREFIX "arm-linux-gnueabihf-" CACHE STRING "Compiler prefix of the ARM Linux toolchain")
set(ZELK_ARM_SYSROOT "/usr/arm-linux-gnueabihf" CACHE PATH "Root file system of the ARM target")
set(ZELK_ARM_TARGET "arm-linux-gnueabihf" CACHE STRING "Target triple given to clang")

# try_compile projects read this file again; they must see the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELK_ARM_PREFIX ZELK_ARM_SYSROOT ZELK_ARM_TARGET)

# Compilers given by the user win over the prefix; the prefix names them otherwise.
get_property(zelk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if((CMAKE_C_COMPILER OR CMAKE_CXX_COMPILER) AND NOT ZELK_ARM_COMPILERS_FROM_PREFIX)
  if(NOT CMAKE_CXX_COMPILER)
    string(REGEX REPLACE "clang([^/]*)$" "clang++\\1" CMAKE_CXX_COMPILER "${CMAKE_C_COMPILER}")
    string(REGEX REPLACE "gcc([^/]*)$" "g++\\1" CMAKE_CXX_COMPILER "${CMAKE_CXX_COMPILER}")
  elseif(NOT CMAKE_C_COMPILER)
    string(REGEX REPLACE "clang\\+\\+([^/]*)$" "clang\\1" CMAKE_C_COMPILER "${CMAKE_CXX_COMPILER}")
    string(REGEX REPLACE "g\\+\\+([^/]*)$" "gcc\\1" CMAKE_C_COMPILER "${CMAKE_C_COMPILER}")
  endif()
  get_property(zelk_warned GLOBAL PROPERTY ZELK_ARM_PREFIX_WARNED)
  if(NOT zelk_in_try_compile AND NOT zelk_warned AND NOT ZELK_ARM_PREFIX STREQUAL "arm-linux-gnueabihf-")
    set_property(GLOBAL PROPERTY ZELK_ARM_PREFIX_WARNED ON)
    message(WARNING "ZELK_ARM_PREFIX ${ZELK_ARM_PREFIX} is not used: the compilers given are "
                    "${CMAKE_C_COMPILER} and ${CMAKE_CXX_COMPILER}")
  endif()
else()
  set(CMAKE_C_COMPILER "${ZELK_ARM_PREFIX}gcc")
  set(CMAKE_CXX_COMPILER "${ZELK_ARM_PREFIX}g++")
  set(ZELK_ARM_COMPILERS_FROM_PREFIX ON CACHE INTERNAL "The compilers are named by ZELK_ARM_PREFIX")
endif()
if(CMAKE_C_COMPILER MATCHES "clang")
  set(CMAKE_C_COMPILER_TARGET "${ZELK_ARM_TARGET}")
endif()
if(CMAKE_CXX_COMPILER MATCHES "clang")
  set(CMAKE_CXX_COMPILER_TARGET "${ZELK_ARM_TARGET}")
endif()
# Debian's armhf GCC emits Thumb-2 code by default, clang for the same triple ARM code, a
# third larger: clang is given the same default (CMAKE_<LANG>_FLAGS, when set, replace it).
# (This file is read more than once in one scope.)
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER MATCHES "clang" AND ZELK_ARM_TARGET STREQUAL "arm-linux-gnueabihf"
     AND NOT CMAKE_${lang}_FLAGS_INIT MATCHES "-mthumb")
    string(APPEND CMAKE_${lang}_FLAGS_INIT " -mthumb")
  endif()
endforeach()
# With clang, the target's own strip where there is one: llvm-strip 14 refuses static ARM
# programs with glibc.
if(CMAKE_C_COMPILER MATCHES "clang" AND NOT CMAKE_STRIP)
  find_program(ZELK_ARM_STRIP "${ZELK_ARM_TARGET}-strip")
  if(ZELK_ARM_STRIP)
    set(CMAKE_STRIP "${ZELK_ARM_STRIP}" CACHE FILEPATH "Strip for the target")
  endif()
endif()

if(EXISTS "${ZELK_ARM_SYSROOT}/usr/include")
  set(CMAKE_SYSROOT "${ZELK_ARM_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH "${ZELK_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator is looked up once, by absolute path: the end-to-end tests start it from
# inside an emulated test program, where no PATH search is done.
if(NOT ZELK_ARM_EMULATOR)
  find_program(ZELK_ARM_EMULATOR_FOUND qemu-arm)
  if(ZELK_ARM_EMULATOR_FOUND)
    set(ZELK_ARM_EMULATOR "${ZELK_ARM_EMULATOR_FOUND}" CACHE FILEPATH "User-mode emulator for ARM binaries")
  endif()
endif()
if(ZELK_ARM_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELK_ARM_EMULATOR};-L;${ZELK_ARM_SYSROOT}")
endif()
