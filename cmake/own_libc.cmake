# SPDX-License-Identifier: MIT
# For the toolchain files of a C library other than the compilers' own (musl, uClibc-ng):
#   zelk_own_libc(INCLUDE LIB LOADER [CLANG_OPTION...])
# gives the compilers that library's headers, followed by the compiler's own (stddef.h,
# stdarg.h, intrinsics), in place of every system header, C++ ones included; its start files
# (-B: crt1.o, crti.o, crtn.o) and libraries (-L) from LIB; and its dynamic loader. The options
# belong to the compilers, as a driver of their own would hold them, so that
# CMAKE_<LANG>_FLAGS and CMAKE_*_LINKER_FLAGS stay the user's; the link's options are also on
# compile lines, where the driver ignores them (clang is told not to warn). CLANG_OPTIONs go
# to clang only. A toolchain file may be read again with the compilers already given their
# options: only the first word of each compiler is taken.
function(zelk_own_libc include lib loader)
  list(GET CMAKE_C_COMPILER 0 c_compiler)
  set(target "")
  if(c_compiler MATCHES "clang" AND CMAKE_C_COMPILER_TARGET)
    set(target "--target=${CMAKE_C_COMPILER_TARGET}")
  endif()
  execute_process(COMMAND "${c_compiler}" ${target} -print-file-name=include
                  OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT IS_DIRECTORY "${compiler_include}")
    message(FATAL_ERROR "${c_compiler} does not tell where its own headers are")
  endif()
  set(options "-nostdinc -isystem ${include} -isystem ${compiler_include}")
  string(APPEND options " -B${lib} -L${lib} -Wl,--dynamic-linker=${loader}")
  string(JOIN " " clang_options -Qunused-arguments ${ARGN})
  foreach(lang C CXX)
    list(GET CMAKE_${lang}_COMPILER 0 compiler)
    if(compiler MATCHES "clang")
      set(CMAKE_${lang}_COMPILER "${compiler}" "${clang_options} ${options}" PARENT_SCOPE)
    else()
      set(CMAKE_${lang}_COMPILER "${compiler}" "${options}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
