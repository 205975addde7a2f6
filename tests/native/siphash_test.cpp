// SipHash checked against reference vectors: the 1-3 variant with 128-bit
// output, which the asset index uses, against data/siphash13_128.tsv (keyed
// (0, hash key) as the index keys it); and the same template with 2 and 4
// rounds against the published SipHash-2-4 vectors (key 00 01 .. 0f, message
// of length n = 00 01 .. (n-1)).
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "quillmark/asset_table.hpp"
#include "quillmark/siphash.hpp"

namespace quillmark {
// Failures show the two words in hex.
void PrintTo(const SipHash128& h, std::ostream* out) {
  *out << std::hex << "{h1 " << h.h1 << ", h2 " << h.h2 << "}" << std::dec;
}
}  // namespace quillmark

namespace {

// The reference key split into two little-endian words, low bytes in kKey0.
constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

// Bytes 0, 1, 2 … 63. Each test hashes a prefix of length n of it, which gives the reference
// message for that length.
std::array<unsigned char, 64> message() {
  std::array<unsigned char, 64> m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i);
  return m;
}

// 64-bit outputs for lengths 0..63, read as little-endian words.
constexpr std::uint64_t kSip64[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
    0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
    0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
    0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8, 0xb8ad50c6f649af94,
    0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad, 0xde4daaaca71dc9a5, 0xa6a2506687956571,
    0xad87a3535c49ef28, 0x32d892fad841c342, 0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238,
    0x15e034d40fa197ae, 0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95, 0xf935451de4f21df2,
    0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb, 0xe612a3cb9ecba951, 0xc766e62cfcadaf96,
    0xee64435a9752fe72, 0xa192d576b245165a, 0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea,
    0x245731c13ca42499, 0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};

// One row of data/siphash13_128.tsv.
struct Vector13 {
  // The raw line is kept so that SCOPED_TRACE can name the row that failed.
  std::string line;
  std::uint64_t hash_key = 0;
  std::string input;
  // h1 and h2 are filled from the third and fourth columns.
  quillmark::SipHash128 digest{};
};

// from_chars reads base 16 without a prefix and must consume the whole text. For "12zz" the value
// is 0x12, but end stops short, so a failure is recorded while the partial value is still
// returned.
std::uint64_t hex64(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << "not a hex word: " << text;
  return value;
}

// Columns are the hash key, the input, h1 and h2. Empty lines are skipped. Malformed rows add a
// failure and are skipped, so the remaining rows are still checked.
std::vector<Vector13> siphash13_vectors() {
  std::ifstream in(std::string(QUILLMARK_SOURCE_DIR) + "/tests/native/data/siphash13_128.tsv", std::ios::binary);
  EXPECT_TRUE(in) << "cannot read tests/native/data/siphash13_128.tsv";
  std::vector<Vector13> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string column; std::getline(fields, column, '\t');) columns.push_back(column);
    if (columns.size() != 4) {
      ADD_FAILURE() << "not four columns: " << line;
      continue;
    }
    Vector13 row{line, hex64(columns[0]), {}, {hex64(columns[2]), hex64(columns[3])}};
    // "str:abc" hashes the literal text after the prefix. "seq:3" hashes the bytes 00 01 02. stoi
    // throws if no number follows "seq:".
    if (columns[1].starts_with("str:")) {
      row.input = columns[1].substr(4);
    } else if (columns[1].starts_with("seq:")) {
      for (int i = 0, n = std::stoi(columns[1].substr(4)); i < n; ++i) row.input.push_back(static_cast<char>(i));
    } else {
      ADD_FAILURE() << "unknown input form: " << line;
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(SipHash, SipHash13With128BitOutputMatchesReferenceVectors) {
  const std::vector<Vector13> rows = siphash13_vectors();
  ASSERT_FALSE(rows.empty());
  for (const Vector13& row : rows) {
    SCOPED_TRACE(row.line);
    // The first key word is 0 and the row's hash key is the second, matching how the asset index
    // keys the hash.
    EXPECT_EQ((quillmark::siphash128<1, 3>(0, row.hash_key, row.input)), row.digest);
    // The three numbers the asset index takes from the same hash.
    const quillmark::AssetKeyHash h = quillmark::hash_asset_key(row.hash_key, row.input);
    // g is the high 32 bits of h1, f1 the low 32 bits of h1, and f2 the low 32 bits of h2; the
    // high half of h2 is not used.
    EXPECT_EQ(h.g, static_cast<std::uint32_t>(row.digest.h1 >> 32));
    EXPECT_EQ(h.f1, static_cast<std::uint32_t>(row.digest.h1));
    EXPECT_EQ(h.f2, static_cast<std::uint32_t>(row.digest.h2));
  }
}

TEST(SipHash, SipHash24With64BitOutputMatchesReferenceVectors) {
  const auto m = message();
  for (std::size_t n = 0; n < 64; ++n) {
    // Every length from 0 to 63 is checked, which covers all tail sizes and several block
    // boundaries.
    EXPECT_EQ((quillmark::siphash64<2, 4>(kKey0, kKey1, m.data(), n)), kSip64[n]) << "length " << n;
  }
}

// 128-bit outputs as the 16 digest bytes, for lengths across every tail size
// and block boundary.
struct Vector128 {
  std::size_t length;
  const char* digest_hex;
};
// Lengths are picked around the 8-byte block size: 0 to 9, then 15 to 17, 31, 32 and 63.
constexpr Vector128 kSip128[] = {
    {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
    {2, "8177228da4a45dc7fca38bdef60affe4"},  {3, "9c70b60c5267a94e5f33b6b02985ed51"},
    {4, "f88164c12d9c8faf7d0f6e7c7bcd5579"},  {5, "1368875980776f8854527a07690e9627"},
    {6, "14eeca338b208613485ea0308fd7a15e"},  {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},
    {8, "3b62a9ba6258f5610f83e264f31497b4"},  {9, "264499060ad9baabc47f8b02bb6d71ed"},
    {15, "5493e99933b0a8117e08ec0f97cfc3d9"}, {16, "6ee2a4ca67b054bbfd3315bf85230577"},
    {17, "473d06e8738db89854c066c47ae47740"}, {31, "2939b0183223fafc1723de4f52c43d35"},
    {32, "7c3956ca5eeafc3e363e9d556546eb68"}, {63, "5150d1772f50834a503e069a973fbd7c"},
};

// Writes h1 and then h2, each least significant byte first, as two lowercase hex digits per byte.
// For example, h1 = 0x0201 gives "0102000000000000".
std::string digest_hex(const quillmark::SipHash128& h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint64_t word : {h.h1, h.h2}) {
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<unsigned>((word >> (8 * i)) & 0xff);
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

TEST(SipHash, SipHash24With128BitOutputMatchesReferenceVectors) {
  const auto m = message();
  // Compares hex strings so that a failure prints both digests as readable bytes.
  for (const auto& v : kSip128) {
    EXPECT_EQ(digest_hex(quillmark::siphash128<2, 4>(kKey0, kKey1, m.data(), v.length)), v.digest_hex)
        << "length " << v.length;
  }
}

}  // namespace
