# SPDX-License-Identifier: MIT
# Build for x86-64 Linux with musl (Debian's musl-dev) and the host's GCC, or the compilers
# given in CMAKE_C_COMPILER and CMAKE_CXX_COMPILER. The programs run on the build machine.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(ZELK_MUSL_TRIPLE x86_64-linux-musl)
set(ZELK_MUSL_LOADER /lib/ld-musl-x86_64.so.1)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
