# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Sourced by every script that configures or builds (". scripts/lib/cmake.sh", from the top
# of the sources): how many jobs builds and test runs take, and when a build directory must
# be configured afresh. POSIX sh; sets variables and functions named zelk_* only.

# Builds and test runs use every core of the machine, unless the caller has set either
# figure. CMake reads them where no -j is given: cmake --build, the build step of
# cmake --workflow, and ctest (a preset's "jobs" would win over them, so presets set none).
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# zelk_stale_reason DIR: prints why the build directory DIR, which holds a CMakeCache.txt,
# cannot be configured again as it is, and nothing when it can. A configure that failed
# before its compilers were found (the cross compiler not yet installed, say) leaves a cache
# with every CMAKE_<LANG>_FLAGS_<CONFIG> empty; a later configure keeps those, and builds
# without the build type's optimisation flags.
zelk_stale_reason() {
  zelk_dir=$1
  # The build system a completed configure writes.
  zelk_generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$zelk_dir/CMakeCache.txt")
  case $zelk_generator in
    Ninja*) zelk_build_file=build.ninja ;;
    *Makefiles) zelk_build_file=Makefile ;;
    *) zelk_build_file="" ;;
  esac
  if [ -n "$zelk_build_file" ] && [ ! -f "$zelk_dir/$zelk_build_file" ]; then
    echo "its configure did not complete (no $zelk_build_file)"
    return
  fi
  # The compilers it found, each still there (the project's languages are C and C++).
  for zelk_lang in C CXX; do
    zelk_cached=$(sed -n "s/^CMAKE_${zelk_lang}_COMPILER:[A-Z]*=//p" "$zelk_dir/CMakeCache.txt")
    case $zelk_cached in
      *-NOTFOUND)
        echo "its $zelk_lang compiler was not found ($zelk_cached)"
        return ;;
    esac
    zelk_found=""
    for zelk_file in "$zelk_dir"/CMakeFiles/*/"CMake${zelk_lang}Compiler.cmake"; do
      [ -f "$zelk_file" ] || continue
      zelk_found=$(sed -n "s/^set(CMAKE_${zelk_lang}_COMPILER \"\(.*\)\")\$/\1/p" "$zelk_file")
    done
    if [ -z "$zelk_found" ]; then
      echo "it holds no $zelk_lang compiler"
      return
    fi
    if ! command -v "$zelk_found" >/dev/null 2>&1; then
      echo "its $zelk_lang compiler $zelk_found is gone"
      return
    fi
  done
  # Configured again after such a failure: the flags of every build type still empty, which
  # no compiler's defaults are (Debug's are -g at least).
  if [ -z "$(sed -n 's/^CMAKE_C\(XX\)\{0,1\}_FLAGS_\(DEBUG\|RELEASE\|MINSIZEREL\|RELWITHDEBINFO\):STRING=\(..*\)$/\3/p' \
    "$zelk_dir/CMakeCache.txt")" ] &&
    grep -q '^CMAKE_CXX_FLAGS_DEBUG:STRING=$' "$zelk_dir/CMakeCache.txt"; then
    echo "the flags of every build type are empty, as a configure that found no compiler leaves them"
  fi
}

# zelk_fresh DIR...: makes each build directory that cannot be configured again as it is
# (see zelk_stale_reason), or a build in it one level down (an ExternalProject's), ready to
# be configured afresh, as cmake --fresh does: its CMakeCache.txt and CMakeFiles/ go.
zelk_fresh() {
  for zelk_top in "$@"; do
    for zelk_cache in "$zelk_top/CMakeCache.txt" "$zelk_top"/*/CMakeCache.txt; do
      [ -f "$zelk_cache" ] || continue
      zelk_reason=$(zelk_stale_reason "${zelk_cache%/CMakeCache.txt}")
      [ -n "$zelk_reason" ] || continue
      echo "note: ${zelk_cache%/CMakeCache.txt}: $zelk_reason; configured afresh" >&2
      rm -rf "$zelk_cache" "${zelk_cache%/CMakeCache.txt}/CMakeFiles"
    done
  done
}

# zelk_preset_dir PRESET: the build directory of a preset (every preset's binaryDir is
# ${sourceDir}/build/<its name>).
zelk_preset_dir() { echo "build/$1"; }

# zelk_configure PRESET [CMAKE-ARGS...]: cmake --preset PRESET with the arguments, in the
# preset's directory or the one a -B DIR argument names, configured afresh when it must be.
zelk_configure() {
  zelk_dir=$(zelk_preset_dir "$1")
  zelk_prev=""
  for zelk_arg; do
    [ "$zelk_prev" = -B ] && zelk_dir=$zelk_arg
    case $zelk_arg in -B?*) zelk_dir=${zelk_arg#-B} ;; esac
    zelk_prev=$zelk_arg
  done
  zelk_fresh "$zelk_dir"
  zelk_preset=$1
  shift
  cmake --preset "$zelk_preset" "$@"
}

# zelk_workflow PRESET: cmake --workflow --preset PRESET, its directory configured afresh
# when it must be.
zelk_workflow() {
  zelk_fresh "$(zelk_preset_dir "$1")"
  cmake --workflow --preset "$1"
}
