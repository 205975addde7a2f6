#include "quillmark/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "quillmark/process.hpp"

namespace quillmark {
namespace {

// The decoder's memory: memory that cannot be had ends the process, as it
// does everywhere else, instead of passing for a damaged stream.
void* decoder_allocate(void*, std::size_t bytes) { return allocate_or_exit(bytes); }
void decoder_release(void*, void* memory) { std::free(memory); }

}  // namespace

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
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(decoder_allocate, decoder_release, nullptr));
  if (!decoder) out_of_memory();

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
