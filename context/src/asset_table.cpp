#include "quillmark/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace quillmark {

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  if (displacements.empty() || entries.empty()) return nullptr;
  const AssetKeyHash h = hash_asset_key(hash_key, key);
  // Both sizes are fixed by the generator and far below 2^32.
  const auto pair_count = static_cast<std::uint32_t>(displacements.size());
  const auto entry_count = static_cast<std::uint32_t>(entries.size());
  const AssetEntry& entry = entries[asset_slot(h, displacements[h.g % pair_count], entry_count)];
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress_asset(entry->value);
}

std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stream) {
  // Input is fed and output collected in working buffers of this size.
  constexpr std::size_t kWorkingBuffer = 4096;

  struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) throw std::bad_alloc();

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());  // the output is expected to be at least as long
  std::array<std::uint8_t, kWorkingBuffer> buffer;

  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    if (available_in == 0 && consumed < stream.size()) {
      next_in = stream.data() + consumed;
      available_in = std::min(kWorkingBuffer, stream.size() - consumed);
      consumed += available_in;
    }
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The stream must fill its value exactly: trailing bytes are damage.
        if (available_in != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace quillmark
