// SPDX-License-Identifier: MIT
// A load of the typical small rule file and of the largest one, in-process, for
// profiling. The stand-in engine is linked into this program, so that the engine call is
// answered here, quietly, at the cost of a function call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "actions/file_action.h"
#include "catalogue/catalogue.h"

namespace {

void load(benchmark::State& state, const char* path) {
  run_plan plan;
  plan.started = run_instant_now();
  for (auto _ : state) {
    if (failed(file_status(load_conf(path, plan)))) {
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
