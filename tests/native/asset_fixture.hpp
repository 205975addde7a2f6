#pragma once
// Helpers for the asset table tests: bytes, and access to the real interface
// folder on disk. Small tables of their own are quillmark::OwnedAssetTable.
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
      std::string key(1, '/');  // not "/" + ...: GCC 12 warns wrongly (-Wrestrict) on that at -O3
      key += item.path().lexically_relative(frontend_dir()).generic_string();
      files.emplace(std::move(key), item.path());
    }
  }
  return files;
}

}  // namespace quillmark::testing
