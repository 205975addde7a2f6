#pragma once
// The embedded asset table: every file of the interface folder, each stored as
// one complete Brotli stream, found through a static perfect-hash index.
//
// AssetTable is a small value type: it only holds spans over constant data
// (normally the generated tables in the program image), so copying or moving
// it costs a few words and the table never changes after the build. Lookups
// never allocate; decompression allocates the caller's buffer, starting at the
// stream's length, through 4,096-byte working buffers. A damaged stream reads
// as an absent entry; memory that cannot be had ends the process
// (quillmark/process.hpp), it is never taken for damage.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillmark/equal_text.hpp"
#include "quillmark/siphash.hpp"

namespace quillmark {

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetEntry {
  std::string_view key;                // path with a leading "/", compared byte for byte
  std::span<const std::uint8_t> value;  // one complete Brotli stream
};

// Content-security hashes that belong to one HTML page.
struct PageCspHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The three numbers the index takes from a key's hash.
struct AssetKeyHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

// SipHash-1-3 (128-bit output) of the key bytes, keyed (0, hash_key).
inline AssetKeyHash hash_asset_key(std::uint64_t hash_key, std::string_view key) noexcept {
  const SipHash128 h = siphash128<1, 3>(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// The slot a key's hash lands in, given its displacement pair. All arithmetic
// wraps at 32 bits before the modulo. `entry_count` must not be zero.
inline std::uint32_t asset_slot(const AssetKeyHash& h, DisplacementPair pair, std::uint32_t entry_count) noexcept {
  return (pair.d1 * h.f1 + pair.d2 + h.f2) % entry_count;
}

struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const AssetEntry> entries;  // in slot order
  // Hashes that apply to every page, and those per HTML page. Both are empty
  // in this program: no content-security policy is configured.
  std::span<const std::string_view> global_csp_hashes;
  std::span<const PageCspHashes> page_csp_hashes;

  // The entry stored under `key`, or nullptr. One hash, one comparison, no
  // allocation; no second slot is ever tried.
  const AssetEntry* find(std::string_view key) const noexcept {
    if (displacements.empty() || entries.empty()) return nullptr;
    const AssetKeyHash h = hash_asset_key(hash_key, key);
    // Both sizes are fixed by the generator and far below 2^32. It makes the
    // number of pairs a power of two, where a mask gives the same remainder
    // as the division.
    const auto pair_count = static_cast<std::uint32_t>(displacements.size());
    const auto entry_count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t pair = std::has_single_bit(pair_count) ? h.g & (pair_count - 1) : h.g % pair_count;
    const AssetEntry& entry = entries[asset_slot(h, displacements[pair], entry_count)];
    return equal_text(entry.key, key) ? &entry : nullptr;
  }

  // The decompressed bytes of `key`'s entry, owned by the caller; nothing when
  // the key is absent or its stream does not decompress cleanly.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
};

// Decompresses one complete Brotli stream. Nothing on any decoder error, on a
// truncated stream and on bytes after the end of the stream.
std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stream);

// The table built into the program from the interface folder (generated code,
// linked from quillmark_context_data).
AssetTable embedded_asset_table();

}  // namespace quillmark
