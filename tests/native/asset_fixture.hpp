#pragma once
// Helpers for the asset table tests: small tables built at test time over
// storage the test owns, and access to the real interface folder on disk.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quillmark/asset_build.hpp"
#include "quillmark/asset_table.hpp"

namespace quillmark::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte comparison that reports sizes and the first difference instead of
// printing whole files.
inline ::testing::AssertionResult same_bytes(const std::optional<Bytes>& actual, const Bytes& expected) {
  if (!actual) return ::testing::AssertionFailure() << "got nothing, expected " << expected.size() << " bytes";
  const auto diff = std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
  if (diff.first == actual->end() && diff.second == expected.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual->size() << " bytes, expected " << expected.size()
                                       << "; first difference at offset " << (diff.first - actual->begin());
}

inline std::filesystem::path frontend_dir() { return std::filesystem::path(QUILLMARK_SOURCE_DIR) / "frontend"; }

// Every file of the interface folder by its key ("/" + relative path), read
// now, so the tests follow whatever the folder holds.
inline std::map<std::string, std::filesystem::path> frontend_files() {
  std::map<std::string, std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(frontend_dir())) {
    if (item.is_regular_file()) {
      files.emplace("/" + item.path().lexically_relative(frontend_dir()).generic_string(), item.path());
    }
  }
  return files;
}

// An AssetTable over its own storage, built the way the generator builds the
// embedded one. Not copyable: the table points into the members.
class FixtureTable {
 public:
  explicit FixtureTable(const std::vector<std::pair<std::string, Bytes>>& files) {
    keys_.reserve(files.size());
    for (const auto& file : files) keys_.push_back(file.first);
    const std::vector<std::string_view> views(keys_.begin(), keys_.end());
    const AssetIndex index = build_asset_index(views);
    pairs_ = index.displacements;
    hash_key_ = index.hash_key;
    streams_.reserve(files.size());
    for (std::size_t slot = 0; slot < index.slot_keys.size(); ++slot) {
      streams_.push_back(compress_asset(files[index.slot_keys[slot]].second, 5));
      entries_.push_back({keys_[index.slot_keys[slot]], streams_.back()});
    }
  }
  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  // Replaces the stored stream of `key`, e.g. with a damaged copy.
  void set_stream(std::string_view key, Bytes stream) {
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
      if (entries_[slot].key == key) {
        streams_[slot] = std::move(stream);
        entries_[slot].value = streams_[slot];
        return;
      }
    }
    throw std::logic_error("no fixture entry " + std::string(key));
  }

  const Bytes& stream(std::string_view key) const {
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
      if (entries_[slot].key == key) return streams_[slot];
    }
    throw std::logic_error("no fixture entry " + std::string(key));
  }

  AssetTable table() const { return AssetTable{hash_key_, pairs_, entries_, {}, {}}; }

 private:
  std::vector<std::string> keys_;
  std::vector<Bytes> streams_;
  std::vector<AssetEntry> entries_;
  std::vector<DisplacementPair> pairs_;
  std::uint64_t hash_key_ = 0;
};

}  // namespace quillmark::testing
