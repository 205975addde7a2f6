// Application context figures: check_command per call (target for an
// admitted key: under 100 ns) and build_context as a whole.
//
// Run: build/bench/context_bench
#include <benchmark/benchmark.h>

#include <string>

#include "quillmark/app_context.hpp"

namespace {

using namespace quillmark;

const CapabilityGrant& grant() {
  static const AppContext context = build_context(embedded_asset_table());
  return context.authority.grant;
}

void check(benchmark::State& state, std::string key, std::string window, RequestOrigin origin) {
  const CapabilityGrant& g = grant();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    auto admitted = g.check_command(key, window, window, origin);
    benchmark::DoNotOptimize(admitted);
  }
}

void build(benchmark::State& state) {
  for (auto _ : state) {
    AppContext context = build_context(embedded_asset_table());
    benchmark::DoNotOptimize(context);
  }
}

}  // namespace

BENCHMARK_CAPTURE(check, admitted_one_entry, "plugin:window|minimize", "main", RequestOrigin::local_page());
BENCHMARK_CAPTURE(check, admitted_four_entries, "plugin:autostart|enable", "main", RequestOrigin::local_page());
BENCHMARK_CAPTURE(check, refused_absent_key, "plugin:dialog|message", "main", RequestOrigin::local_page());
BENCHMARK_CAPTURE(check, refused_other_window, "plugin:window|minimize", "other", RequestOrigin::local_page());
BENCHMARK(build)->Unit(benchmark::kMicrosecond);
