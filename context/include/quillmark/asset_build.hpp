#pragma once
// The build side of the asset table: compressing one file and choosing the
// perfect-hash index. Used by the generator (quillmark_gen assets) and by the
// tests, which build small tables of their own with it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillmark/asset_table.hpp"

namespace quillmark {

// Window size of every stored stream (RFC 7932 window bits, stated in the
// stream's first byte).
inline constexpr int kAssetWindowBits = 22;

// One complete Brotli stream of `bytes`, window bits 22, at `quality` (0..11).
// Throws quillmark::Error when the encoder fails.
std::vector<std::uint8_t> compress_asset(std::span<const std::uint8_t> bytes, int quality = 11);

struct AssetIndex {
  std::uint64_t hash_key = 0;
  std::vector<DisplacementPair> displacements;
  // slot_keys[slot] is the position in the input key list of the key that
  // lives in `slot`; one slot per key.
  std::vector<std::size_t> slot_keys;
};

// Chooses a hash key and displacement pairs so that AssetTable::find sends
// every key to a slot of its own. Deterministic: the same keys give the same
// index. Throws quillmark::Error on duplicate keys or when no index is found.
AssetIndex build_asset_index(std::span<const std::string_view> keys);

}  // namespace quillmark
