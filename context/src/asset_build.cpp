#include "quillmark/asset_build.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_set>

#include "quillmark/error.hpp"

namespace quillmark {

std::vector<std::uint8_t> compress_asset(std::span<const std::uint8_t> bytes, int quality) {
  struct EncoderDeleter {
    void operator()(BrotliEncoderState* state) const noexcept { BrotliEncoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder) throw Error("cannot create a Brotli encoder: out of memory");
  // The streaming encoder always writes the window header; the one-shot call
  // would shortcut an empty input to a window-16 stream.
  if (!BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality)) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(kAssetWindowBits))) {
    throw Error("brotli encoder rejected quality " + std::to_string(quality));
  }

  std::vector<std::uint8_t> out;
  std::size_t available_in = bytes.size();
  const std::uint8_t* next_in = bytes.data();
  std::size_t available_out = 0;
  do {
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     nullptr, nullptr)) {
      throw Error("brotli encoder failed");
    }
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliEncoderTakeOutput(encoder.get(), &size);
    out.insert(out.end(), chunk, chunk + size);
  } while (!BrotliEncoderIsFinished(encoder.get()));
  return out;
}

namespace {

// Keys per bucket at most on average; each bucket gets one displacement pair.
// The number of buckets is a power of two, which the lookup reduces by a mask
// instead of a division.
constexpr std::size_t kKeysPerBucket = 5;
constexpr int kMaxHashKeys = 1000;

// splitmix64: a fixed sequence of candidate hash keys, so builds repeat.
std::uint64_t next_candidate(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Tries one hash key; fills `index` and returns true when every bucket finds a
// pair that places all its keys in free slots.
bool try_hash_key(std::span<const std::string_view> keys, std::uint64_t hash_key, AssetIndex& index) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::size_t bucket_count = std::bit_ceil((keys.size() + kKeysPerBucket - 1) / kKeysPerBucket);

  std::vector<AssetKeyHash> hashes;
  hashes.reserve(keys.size());
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    hashes.push_back(hash_asset_key(hash_key, keys[k]));
    buckets[hashes.back().g % bucket_count].push_back(k);
  }
  // Place the fullest buckets first, while most slots are still free.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t kFree = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slot_keys(keys.size(), kFree);
  std::vector<DisplacementPair> pairs(bucket_count, DisplacementPair{0, 0});
  // taken_in_try[slot] == attempt marks a slot claimed by the pair on trial.
  std::vector<std::uint64_t> taken_in_try(keys.size(), 0);
  std::uint64_t attempt = 0;
  std::vector<std::uint32_t> trial_slots;

  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        trial_slots.clear();
        bool fits = true;
        for (std::size_t k : bucket) {
          const std::uint32_t slot = asset_slot(hashes[k], {d1, d2}, n);
          if (slot_keys[slot] != kFree || taken_in_try[slot] == attempt) {
            fits = false;
            break;
          }
          taken_in_try[slot] = attempt;
          trial_slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < bucket.size(); ++i) slot_keys[trial_slots[i]] = bucket[i];
        pairs[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  index.hash_key = hash_key;
  index.displacements = std::move(pairs);
  index.slot_keys = std::move(slot_keys);
  return true;
}

}  // namespace

AssetIndex build_asset_index(std::span<const std::string_view> keys) {
  AssetIndex index;
  if (keys.empty()) return index;  // no pairs: every lookup finds nothing
  if (keys.size() > std::numeric_limits<std::uint32_t>::max()) throw Error("too many assets for the index");
  std::unordered_set<std::string_view> seen;
  for (std::string_view key : keys) {
    if (!seen.insert(key).second) throw Error("duplicate asset key " + std::string(key));
  }
  std::uint64_t state = 0x7175696c6c6d6172ULL;
  for (int i = 0; i < kMaxHashKeys; ++i) {
    if (try_hash_key(keys, next_candidate(state), index)) return index;
  }
  throw Error("no perfect-hash index found for " + std::to_string(keys.size()) + " asset keys");
}

OwnedAssetTable::OwnedAssetTable(const std::vector<File>& files, int quality) {
  keys_.reserve(files.size());
  for (const File& file : files) keys_.push_back(file.first);
  const std::vector<std::string_view> views(keys_.begin(), keys_.end());
  const AssetIndex index = build_asset_index(views);
  hash_key_ = index.hash_key;
  pairs_ = index.displacements;
  // Reserved up front: the entries point into the streams.
  streams_.reserve(files.size());
  entries_.reserve(files.size());
  for (const std::size_t key : index.slot_keys) {
    streams_.push_back(compress_asset(files[key].second, quality));
    entries_.push_back({keys_[key], streams_.back()});
  }
}

std::size_t OwnedAssetTable::slot_of(std::string_view key) const {
  for (std::size_t slot = 0; slot < entries_.size(); ++slot)
    if (entries_[slot].key == key) return slot;
  throw Error("the table has no entry " + std::string(key));
}

const std::vector<std::uint8_t>& OwnedAssetTable::stream(std::string_view key) const { return streams_[slot_of(key)]; }

void OwnedAssetTable::set_stream(std::string_view key, std::vector<std::uint8_t> stream) {
  const std::size_t slot = slot_of(key);
  streams_[slot] = std::move(stream);
  entries_[slot].value = streams_[slot];
}

}  // namespace quillmark
