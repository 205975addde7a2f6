// Application context figures, all from one run:
//  - the capability check per call against a bare lookup of the same key text
//    in a sorted array of the grant's keys (target for an admitted key: at
//    most 1.5x), and the heap allocations per check (target: 0), counted by
//    replacing malloc and its kin in this executable (glibc);
//  - building the application context as a whole.
//
// Run: build/bench/context_bench   (note the machine's load, e.g. `uptime`)
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.hpp"
#include "quillmark/app_context.hpp"
#include "quillmark/process.hpp"

// ---- allocation count ------------------------------------------------------------
namespace {
// Tally of every heap acquisition made through the replaced functions below; relaxed increments
// suffice because it is only read before and after a benchmark's loop, not used to order other
// memory.
std::atomic<std::uint64_t> allocation_count{0};
}  // namespace

#if defined(__GLIBC__)
#define QUILLMARK_COUNTS_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* memory, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);

// Defining malloc and its kin in the executable replaces glibc's for the whole process; each
// forwards to glibc's internal __libc_ entry point, so counting adds one atomic increment and
// cannot recurse into itself. Only acquisitions are counted: free is left as it is.
void* malloc(std::size_t bytes) noexcept {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) noexcept {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, bytes);
}
void* realloc(void* memory, std::size_t bytes) noexcept {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(memory, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, bytes);
}
}
#else
// Without glibc nothing is replaced, and main then prints that allocations were not counted
// instead of a figure.
#define QUILLMARK_COUNTS_ALLOCATIONS 0
#endif

namespace {

using namespace quillmark;

// The context is built once, on first use, and kept for the whole run, since the returned grant is
// a reference into it.
const CapabilityGrant& grant() {
  static const AppContext context = build_context(embedded_asset_table());
  return context.authority.grant;
}

// The same key texts, bare: a sorted array searched by binary search.
const std::vector<std::string>& sorted_keys() {
  // The keys of the grant's allowed entries, sorted once, so the bare side pays only the binary
  // search.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& item : grant().allowed) out.push_back(item.first);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return keys;
}

void bare_lookup(benchmark::State& state, std::string key) {
  const std::vector<std::string>& keys = sorted_keys();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    const std::string_view k = key;
    // The comparator takes a string_view, so the search compares in place and never builds a
    // std::string.
    const auto at = std::lower_bound(keys.begin(), keys.end(), k,
                                     [](const std::string& item, std::string_view x) { return item < x; });
    const bool found = at != keys.end() && *at == k;
    benchmark::DoNotOptimize(found);
  }
}

void check(benchmark::State& state, std::string key, std::string window, RequestOrigin origin) {
  const CapabilityGrant& g = grant();
  // Allocations are read before and after the timed loop and averaged per iteration: for example
  // 24 over 12 iterations gives 2.0, and the target for a check is 0.
  const std::uint64_t before = allocation_count.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    auto admitted = g.check_command(key, window, window, origin);
    benchmark::DoNotOptimize(admitted);
  }
  state.counters["allocations/call"] =
      static_cast<double>(allocation_count.load() - before) / static_cast<double>(state.iterations());
}

// Its allocations are counted too, which shows that the count works.
void build(benchmark::State& state) {
  const std::uint64_t before = allocation_count.load();
  for (auto _ : state) {
    AppContext context = build_context(embedded_asset_table());
    benchmark::DoNotOptimize(context);
  }
  state.counters["allocations/call"] =
      static_cast<double>(allocation_count.load() - before) / static_cast<double>(state.iterations());
}

// Pairs a figure's name with the key it checks; main builds both the registered names and the
// ratio lines from these same strings, so the two must stay in step.
struct Admitted {
  const char* name;
  const char* key;
};
constexpr Admitted kAdmitted[] = {
    {"admitted, one entry", "plugin:window|minimize"},
    {"admitted, two entries", "plugin:window|internal_toggle_maximize"},
    {"admitted, four entries", "plugin:autostart|enable"},
};

}  // namespace

int main(int argc, char** argv) {
  // Called before any benchmark runs, so every figure here, unlike those in the asset table
  // benchmark, is taken with the settings the program applies at start.
  prepare_process();
  for (const Admitted& a : kAdmitted) {
    bench::figure(std::string("check ") + a.name, check, std::string(a.key), std::string("main"),
                  RequestOrigin::local_page());
    bench::figure(std::string("bare lookup ") + a.key, bare_lookup, std::string(a.key));
  }
  // Two refusals: a key missing from the grant, and an admitted key asked from the window "other";
  // they report allocations only, with no ratio.
  bench::figure("check refused, absent key", check, std::string("plugin:dialog|message"), std::string("main"),
                RequestOrigin::local_page());
  bench::figure("check refused, other window", check, std::string("plugin:window|minimize"), std::string("other"),
                RequestOrigin::local_page());
  bench::figure("build_context", build)->Unit(benchmark::kMicrosecond);

  std::vector<char*> args = quillmark::bench::with_defaults(argc, argv);
  // The vector from with_defaults ends in a null pointer, which the count passed to Initialize
  // leaves out.
  int arg_count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;
  quillmark::bench::FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  for (const Admitted& a : kAdmitted) {
    const std::string check_name = std::string("check ") + a.name;
    bench::print_ratio(check_name + " / bare lookup of " + a.key, reporter.time(check_name),
                       reporter.time(std::string("bare lookup ") + a.key), 1.5);
  }
  // These strings must match the registered names exactly ("check " followed by the Admitted name,
  // or the refusals' own names).
  for (const char* name : {"check admitted, one entry", "check admitted, two entries", "check admitted, four entries",
                           "check refused, absent key", "check refused, other window"}) {
    if (!QUILLMARK_COUNTS_ALLOCATIONS) {
      std::printf("%s: allocations not counted on this system\n", name);
      continue;
    }
    const double per_call = reporter.counter(name, "allocations/call");
    // A negative value means the figure did not run (for example, left out by a filter) or has no
    // such counter, so no line is printed for it.
    if (per_call < 0) continue;
    std::printf("%s: %.3f allocations per call (target: 0) %s\n", name, per_call, per_call == 0 ? "met" : "missed");
  }
  if (QUILLMARK_COUNTS_ALLOCATIONS)
    std::printf("build_context: %.0f allocations per call (no target; shows the count at work)\n",
                reporter.counter("build_context", "allocations/call"));
  return 0;
}
