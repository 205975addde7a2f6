// Fuzzes serve_asset with arbitrary request addresses. The first byte picks
// one of two small tables: one with the document (every request must be
// answered 200, falling back to the document) or one without it (every miss
// is answered 500 with the decoded path, which must be valid UTF-8).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmark/asset_build.hpp"
#include "quillmark/asset_table.hpp"
#include "quillmark/serve.hpp"

namespace {

using quillmark::AssetTable;

// A table over storage that lives as long as the process; each asset's
// content is its key.
struct OwnedTable {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<quillmark::AssetEntry> entries;
  quillmark::AssetIndex index;

  explicit OwnedTable(std::vector<std::string> k) : keys(std::move(k)) {
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    index = quillmark::build_asset_index(views);
    streams.reserve(keys.size());
    for (std::size_t key : index.slot_keys) {
      const std::string& text = keys[key];
      streams.push_back(quillmark::compress_asset(std::vector<std::uint8_t>(text.begin(), text.end()), 1));
      entries.push_back({text, streams.back()});
    }
  }
  AssetTable table() const { return AssetTable{index.hash_key, index.displacements, entries, {}, {}}; }
};

bool valid_utf8(std::string_view s) {
  static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;  // continuation bytes
    std::uint32_t cp = c;
    if (c >= 0xF0 && c < 0xF8) {
      more = 3;
      cp = c & 0x07u;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xC0 && c < 0xE0) {
      more = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0x80) {
      return false;
    }
    if (i + more >= s.size() && more > 0) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < kSmallest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const OwnedTable with_document({"/index.html", "/Logo.png", "/docs/index.html", "/about.html"});
  static const OwnedTable without_document({"/Logo.png", "/docs/index.html", "/about.html", "/50%off.txt"});
  const bool full = (data[0] & 1) == 0;
  const std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view origin = "quillmark://localhost";

  const quillmark::Response r = quillmark::serve_asset(full ? with_document.table() : without_document.table(), request, origin);
  if (r.headers.size() != 1 || r.headers[0].second != origin) std::abort();
  if (full) {
    if (r.status != 200) std::abort();
  } else if (r.status == 500) {
    constexpr std::string_view kPrefix = "asset not found: ";
    const std::string body(r.body.begin(), r.body.end());
    if (!std::string_view(body).starts_with(kPrefix)) std::abort();
    if (!valid_utf8(std::string_view(body).substr(kPrefix.size()))) std::abort();
  } else if (r.status != 200) {
    std::abort();
  }
  return 0;
}
