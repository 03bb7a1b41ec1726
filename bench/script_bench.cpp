// One fresh script state per file: what building it, running on_file and validating the plan
// cost, how long a runaway script holds a worker before a limit ends it, and pattern searches.
#include <benchmark/benchmark.h>

#include "base/error.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"

namespace {

const char* const kTypicalScript = R"(
local keep = { jpg = true, jpeg = true, png = true }

function on_file(f)
  if not keep[f.ext] then return nil end
  local plan = {}
  if f.size > 2 * 1024 * 1024 then
    plan[#plan + 1] = { op = 'scale', max_edge = 2560 }
  end
  plan[#plan + 1] = { op = 'convert', format = 'webp', quality = 82 }
  local t = kestrane.now()
  plan[#plan + 1] = { op = 'save', dir = string.format('%04d-%02d', t.y, t.m) }
  return plan
end
)";

const tw::FileInfo kFile{"/photos/in/IMG_0001.JPG", "IMG_0001.JPG", "IMG_0001", "jpg",
                         5 * 1024 * 1024};

void BM_CompileScript(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tw::compile_script(kTypicalScript));
}
BENCHMARK(BM_CompileScript);

void BM_RunOnFile(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tw::run_on_file(kTypicalScript, kFile));
}
BENCHMARK(BM_RunOnFile);

void BM_RunawayScriptUntilTheLimit(benchmark::State& state) {
  for (auto _ : state) {
    try {
      tw::compile_script("while true do end");
    } catch (const tw::Error& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_RunawayScriptUntilTheLimit)->Unit(benchmark::kMillisecond);

// A plain search that compares bytes quadratically would take minutes here.
void BM_PlainFindOfALongNeedle(benchmark::State& state) {
  const char* const script =
      "local s, p = ('a'):rep(4 * 2^20), ('a'):rep(2 * 2^20) .. 'b'\n"
      "assert(s:find(p, 1, true) == nil and s:find(p) == nil)\n"
      "function on_file(f) end";
  for (auto _ : state)
    benchmark::DoNotOptimize(tw::compile_script(script));
}
BENCHMARK(BM_PlainFindOfALongNeedle)->Unit(benchmark::kMillisecond);

// Backtracking that would take hours, inside one library call, until the time limit ends it:
// the CPU time shows how far past the limit the matcher's checks let it run.
void BM_BacktrackingPatternUntilTheLimit(benchmark::State& state) {
  for (auto _ : state) {
    try {
      tw::compile_script("('a'):rep(1024):find(('.-'):rep(99) .. 'b')");
    } catch (const tw::Error& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_BacktrackingPatternUntilTheLimit)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
