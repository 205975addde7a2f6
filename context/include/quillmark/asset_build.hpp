#pragma once
// The build side of the asset table: compressing one file, choosing the
// perfect-hash index, and tables built at run time over storage of their own.
// Used by the generator (quillmark_gen assets), the tests and the fuzz
// targets; the program never links it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// An AssetTable over storage it owns, built from (key, content) pairs the way
// the generator builds the embedded one. Not copyable or movable: the table
// points into the members. Throws quillmark::Error as build_asset_index and
// compress_asset do.
class OwnedAssetTable {
 public:
  using File = std::pair<std::string, std::vector<std::uint8_t>>;

  explicit OwnedAssetTable(const std::vector<File>& files, int quality = 5);
  OwnedAssetTable(const OwnedAssetTable&) = delete;
  OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;

  AssetTable table() const noexcept { return AssetTable{hash_key_, pairs_, entries_, {}, {}}; }

  // The stored stream of `key`. Throws quillmark::Error when there is none.
  const std::vector<std::uint8_t>& stream(std::string_view key) const;
  // Replaces the stored stream of `key`, e.g. with a damaged copy. Throws
  // quillmark::Error when there is no such entry.
  void set_stream(std::string_view key, std::vector<std::uint8_t> stream);

 private:
  std::size_t slot_of(std::string_view key) const;

  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> streams_;  // in slot order
  std::vector<AssetEntry> entries_;                 // in slot order
  std::vector<DisplacementPair> pairs_;
  std::uint64_t hash_key_ = 0;
};

}  // namespace quillmark
