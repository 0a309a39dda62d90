# SPDX-License-Identifier: MIT
# Configures the cases in CASES_DIR with the given compilers and toolchain file, builds each
# and checks that c_library builds while every other case fails, for the reason expected.
# Usage: cmake -DCASES_DIR=... -DWORK_DIR=... -DZELK_SOURCE_DIR=... [-DTOOLCHAIN=...]
#              [-DC_COMPILER=... -DCXX_COMPILER=...] -P run.cmake
cmake_minimum_required(VERSION 3.25)
set(args -S "${CASES_DIR}" -B "${WORK_DIR}" -DZELK_SOURCE_DIR=${ZELK_SOURCE_DIR})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
foreach(lang C CXX)
  if(${lang}_COMPILER)
    list(APPEND args -DCMAKE_${lang}_COMPILER=${${lang}_COMPILER})
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()

# case name, expected outcome, text the failure must show
set(cases
  "c_library|0|-"
  "operator_new|1|operator new"
  "cxx_header|1|cstdio")
set(failed "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 should_fail)
  list(GET case 2 text)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target ${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    set(rc 1)
  endif()
  if(NOT rc EQUAL should_fail)
    string(APPEND failed "${name}: build status ${rc}, expected ${should_fail}\n${out}\n")
  elseif(should_fail AND NOT out MATCHES "${text}")
    string(APPEND failed "${name}: failed, but without \"${text}\":\n${out}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
