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

// A table whose every asset holds its own key as content.
quillmark::OwnedAssetTable site(const std::vector<std::string>& keys) {
  std::vector<quillmark::OwnedAssetTable::File> files;
  for (const std::string& key : keys) files.emplace_back(key, std::vector<std::uint8_t>(key.begin(), key.end()));
  return quillmark::OwnedAssetTable(files, 1);
}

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
  static const quillmark::OwnedAssetTable with_document =
      site({"/index.html", "/Logo.png", "/docs/index.html", "/about.html"});
  static const quillmark::OwnedAssetTable without_document =
      site({"/Logo.png", "/docs/index.html", "/about.html", "/50%off.txt"});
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
