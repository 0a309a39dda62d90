# SPDX-License-Identifier: MIT
# bench/measure's floor program (bench/floor.c), built as the tool is: the same compiler,
# build type and C library, linked dynamically. Its catalogue is the tool's, its three lists
# read from src/catalogue/catalogue.cpp at configure time.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/catalogue/catalogue.cpp)
file(READ ${PROJECT_SOURCE_DIR}/src/catalogue/catalogue.cpp zelk_catalogue_text)
set(zelk_floor_lists "")
foreach(list a b c)
  if(NOT zelk_catalogue_text MATCHES "cat_list_${list}\\[cat_list_size\\] = {([0-9, \n]*)}")
    message(FATAL_ERROR "bench/floor.cmake: list ${list} not found in catalogue.cpp")
  endif()
  string(REGEX REPLACE "[ \n]+" " " ids "${CMAKE_MATCH_1}")
  string(TOUPPER ${list} upper)
  string(APPEND zelk_floor_lists "#define FLOOR_CAT_LIST_${upper} ${ids}\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/floor/floor_catalogue.h
  CONTENT "/* Made by bench/floor.cmake from src/catalogue/catalogue.cpp. */\n${zelk_floor_lists}"
  @ONLY)
# Built only when asked for (bench/measure names it), so that a build of the tool and the
# stand-in alone builds nothing else.
add_executable(zelk_floor EXCLUDE_FROM_ALL bench/floor.c)
target_include_directories(zelk_floor PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/floor)
