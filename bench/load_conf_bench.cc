// SPDX-License-Identifier: MIT
// A load of the typical small rule file and of the largest one, in-process, for
// profiling. The stand-in engine is linked into this program, so that the engine call is
// answered here, quietly, at the cost of a function call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "rulefile/file_action.h"

namespace {

void load(benchmark::State& state, const char* path) {
  const run_plan plan = {MODE_LOAD, false, false, max_user_limit, run_instant_now(), nullptr};
  for (auto _ : state) {
    if (load_rule_file(path, plan) != 0) {
      state.SkipWithError("the rule file was refused");
      break;
    }
  }
}

void small_file(benchmark::State& state) { load(state, ZELK_SMALL_CONF); }
void largest_file(benchmark::State& state) { load(state, ZELK_LARGEST_CONF); }

BENCHMARK(small_file);
BENCHMARK(largest_file);

}  // namespace

int main(int argc, char** argv) {
  setenv("QINTU_QUIET", "1", 1);
  if (init_support_cat() < 0) return 255;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
