// Fuzzes get on damaged streams. The first byte picks the mode:
//  even: the next bytes (at most 64) are the stored stream itself;
//  odd:  the second byte picks an entry of the embedded table, and the rest
//        damages a copy of its stream in steps of three bytes (16-bit
//        position, value): value 0 cuts the stream there, any other value is
//        XORed into that byte.
// Whatever get returns must agree with a one-shot decode of the same stream.
#include <brotli/decode.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "quillmark/asset_table.hpp"

namespace {

// A one-entry table: with one pair and one slot every key hashes to slot 0,
// so the lookup path runs and compares the key.
std::optional<std::vector<std::uint8_t>> get_through_table(std::span<const std::uint8_t> stream) {
  static constexpr quillmark::DisplacementPair kPairs[] = {{0, 0}};
  const quillmark::AssetEntry entries[] = {{"/asset", stream}};
  const quillmark::AssetTable table{0x1234, kPairs, entries, {}, {}};
  if (table.find("/asse") != nullptr) std::abort();
  return table.get("/asset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const quillmark::AssetTable embedded = quillmark::embedded_asset_table();
  std::vector<std::uint8_t> stream;
  if ((data[0] & 1) == 0) {
    stream.assign(data + 1, data + std::min<std::size_t>(size, 65));
  } else {
    if (embedded.entries.empty()) return 0;
    const auto& entry = embedded.entries[data[1] % embedded.entries.size()];
    stream.assign(entry.value.begin(), entry.value.end());
    for (std::size_t at = 2; at + 3 <= size && !stream.empty(); at += 3) {
      const std::size_t pos = (data[at] | (std::size_t{data[at + 1]} << 8)) % stream.size();
      if (data[at + 2] == 0) {
        stream.resize(pos);
      } else {
        stream[pos] ^= data[at + 2];
      }
    }
  }

  const auto result = get_through_table(stream);
  if (result) {
    // A one-shot decode into a buffer of exactly that size must agree.
    std::vector<std::uint8_t> check(result->size() + 1);
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(stream.size(), stream.data(), &decoded, check.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != result->size() || !std::equal(result->begin(), result->end(), check.begin())) {
      std::abort();
    }
  }
  return 0;
}
