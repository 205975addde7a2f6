#pragma once
// What the benchmarks share: repetitions interleaved in random order, a
// console reporter that shows each benchmark's median and fastest repetition
// and keeps the fastest time and the mean counters, and the lines that print a
// figure against its target.
//
// Figures are the fastest of the repetitions: on a shared machine other work
// only ever adds time, so the fastest repetition is the best estimate of the
// code's own cost, and the interleaving lets both sides of a ratio meet the
// same conditions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::bench {

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  FigureReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the figures are read and copied

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration;
      if (!run.error_occurred) {
        Figure& f = figures_[run.run_name.function_name];
        if (single || run.aggregate_name == "fastest") f.time = run.GetAdjustedRealTime();
        // Counters (such as allocations per call) as the mean of all
        // repetitions: the fastest one could hide a slow path.
        if (single || run.aggregate_name == "mean")
          for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
      }
      if (single || run.aggregate_name == "fastest" || run.aggregate_name == "median") shown.push_back(run);
    }
    ConsoleReporter::ReportRuns(shown);
  }

  // Real time per iteration in the benchmark's own unit (the fastest
  // repetition); 0 when it did not run.
  double time(const std::string& name) const {
    const auto it = figures_.find(name);
    return it == figures_.end() ? 0.0 : it->second.time;
  }
  double counter(const std::string& name, const std::string& counter) const {
    const auto it = figures_.find(name);
    if (it == figures_.end()) return -1.0;
    const auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? -1.0 : c->second;
  }

 private:
  struct Figure {
    double time = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Figure> figures_;
};

// The command line with the benchmarks' defaults in front, so that flags given
// by hand still win: repetitions run interleaved in random order, so a ratio of
// two benchmarks compares them under the same load.
inline std::vector<char*> with_defaults(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=12";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args{argv[0], interleave, repetitions, aggregates};
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  return args;
}

// Registers `fn` as benchmark `name`, reporting the fastest repetition too.
template <class Fn, class... Args>
benchmark::internal::Benchmark* figure(const std::string& name, Fn&& fn, Args&&... args) {
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn), std::forward<Args>(args)...)
      ->ComputeStatistics("fastest", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// "<what>: 1.234x (target: at most 1.5x) met" -- or "missed".
inline void print_ratio(const std::string& what, double value, double base, double target) {
  if (value <= 0 || base <= 0) {
    std::printf("%s: not measured\n", what.c_str());
    return;
  }
  const double ratio = value / base;
  std::printf("%s: %.3fx (target: at most %.2fx) %s\n", what.c_str(), ratio, target,
              ratio <= target ? "met" : "missed");
}

}  // namespace quillmark::bench
