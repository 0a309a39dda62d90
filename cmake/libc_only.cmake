# SPDX-License-Identifier: MIT
# Compile and link rules for programs that must need nothing at run time but the C library:
# no C++ headers (-nostdinc++: an include of one fails to compile), no exceptions, no RTTI,
# no guarded statics, and a link by the C driver with no C++ libraries (a use of the C++
# runtime, operator new for instance, fails to link). Sources written this way build
# against any C library with any C++ compiler.
#
# CMake links a C-linked target that holds C++ code with the C++ compiler's implicit
# libraries (-lstdc++ -lm ...); this drops them for every target of the including directory
# and below. Targets linked by the C++ driver are not affected: the driver adds its own.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# The compile rules, for every build of the tool's code (the fuzzer's too).
add_library(zelk_tool_rules INTERFACE)
target_compile_options(zelk_tool_rules INTERFACE -nostdinc++ -fno-exceptions -fno-rtti
                                                 -fno-threadsafe-statics)
# No large buffers on the stack: the tool, and the stand-in inside it, run within small
# stack limits; a frame over 4 KiB fails the build.
target_compile_options(zelk_tool_rules INTERFACE -Wframe-larger-than=4096)

# zelk_libc_only(<target>...): the compile rules and the link by the C driver.
function(zelk_libc_only)
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE zelk_tool_rules)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  endforeach()
endfunction()
