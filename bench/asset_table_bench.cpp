// Asset table figures, all from one run:
//  - lookup of each key against the SipHash-1-3 (128-bit) of the same key
//    alone, the floor of any lookup by that hash (target: at most 1.5x);
//  - get("/index.html") against a bare one-shot Brotli decode of the same
//    stream into a buffer of the right size (target: at most 1.1x), first
//    with glibc's allocator defaults, then with the settings the program
//    applies at start (quillmark::prepare_process, the only allocator set-up
//    this benchmark makes).
//
// Run: build/bench/asset_table_bench   (note the machine's load, e.g. `uptime`)
#include <brotli/decode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "figures.hpp"
#include "quillmark/asset_table.hpp"
#include "quillmark/process.hpp"
#include "quillmark/siphash.hpp"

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

void hash_only(benchmark::State& state, std::string key) {
  const std::uint64_t hash_key = table().hash_key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(quillmark::siphash128<1, 3>(0, hash_key, key));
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

void register_decoding(const std::string& phase) {
  quillmark::bench::figure(phase + " get /index.html", get_document)->Unit(benchmark::kMicrosecond);
  quillmark::bench::figure(phase + " bare decode /index.html", bare_decode_document)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_decoding("glibc defaults:");
  register_decoding("prepared:");
  std::vector<std::string> keys;
  for (const auto& entry : table().entries) keys.emplace_back(entry.key);
  keys.emplace_back("/index.htm");  // absent
  for (const std::string& key : keys) {
    quillmark::bench::figure("lookup " + key, lookup, key);
    quillmark::bench::figure("siphash-1-3 " + key, hash_only, key);
  }

  std::vector<char*> args = quillmark::bench::with_defaults(argc, argv);
  int arg_count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;
  quillmark::bench::FigureReporter reporter;
  // The allocator's defaults first: prepare_process cannot be undone.
  benchmark::RunSpecifiedBenchmarks(&reporter, "^glibc defaults:");
  quillmark::prepare_process();
  benchmark::RunSpecifiedBenchmarks(&reporter, "^(prepared:|lookup|siphash)");
  benchmark::Shutdown();

  std::printf("\n");
  for (const std::string& key : keys) {
    quillmark::bench::print_ratio("lookup " + key + " / its SipHash-1-3", reporter.time("lookup " + key),
                                  reporter.time("siphash-1-3 " + key), 1.5);
  }
  for (const std::string phase : {"glibc defaults:", "prepared:"}) {
    quillmark::bench::print_ratio(phase + " get /index.html / bare one-shot decode",
                                  reporter.time(phase + " get /index.html"),
                                  reporter.time(phase + " bare decode /index.html"), 1.1);
  }
  return 0;
}
