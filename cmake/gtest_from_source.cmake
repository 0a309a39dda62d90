# SPDX-License-Identifier: MIT
# GoogleTest built for the target from the system's sources (Debian's googletest package), for
# cross builds whose sysroot has no GoogleTest of its own. Provides GTest::gtest and
# GTest::gtest_main as find_package(GTest) does.
set(ZELK_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources built for the target")
if(NOT EXISTS "${ZELK_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${ZELK_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${ZELK_GTEST_SOURCE_DIR}/googletest" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
