// Asset table figures: lookup time per key (target: under 30 ns) and
// get("/index.html") against a bare one-shot Brotli decode of the same stream
// (target: within 1.1x), printed as a ratio at the end.
//
// Run: build/bench/asset_table_bench
//
// The heap is kept as a long-running program keeps it: glibc would otherwise
// hand get's buffers back to the kernel after every iteration (they pass its
// default trim and mmap thresholds while the bare decode's does not), and the
// figures would mostly measure page faults.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "quillmark/asset_table.hpp"

namespace {

const quillmark::AssetTable& table() {
  static const quillmark::AssetTable t = quillmark::embedded_asset_table();
  return t;
}

void lookup(benchmark::State& state, std::string key) {
  const auto& t = table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(t.find(key));
  }
}

void get_document(benchmark::State& state) {
  const auto& t = table();
  for (auto _ : state) {
    auto bytes = t.get("/index.html");
    benchmark::DoNotOptimize(bytes);
  }
}

void bare_decode_document(benchmark::State& state) {
  const quillmark::AssetEntry* entry = table().find("/index.html");
  const std::size_t size = table().get("/index.html")->size();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(size);
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(entry->value.size(), entry->value.data(), &decoded, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      state.SkipWithError("the stored stream does not decode");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// Console output plus the times needed for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // One time per benchmark: the run itself, or the median of repetitions.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
  for (const auto& entry : table().entries) {
    benchmark::RegisterBenchmark(("lookup " + std::string(entry.key)).c_str(), lookup, std::string(entry.key));
  }
  benchmark::RegisterBenchmark("lookup of an absent key", lookup, std::string("/index.htm"));
  benchmark::RegisterBenchmark("get /index.html", get_document)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("bare decode /index.html", bare_decode_document)->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double get = reporter.time("get /index.html");
  const double bare = reporter.time("bare decode /index.html");
  if (get > 0 && bare > 0) {
    std::printf("\nget /index.html / bare one-shot decode: %.3fx (target: within 1.1x)\n", get / bare);
  }
  std::printf("lookup target: under 30 ns per key\n");
  return 0;
}
