// The asset table: the embedded table against the interface folder on disk,
// the index builder on larger key sets, and decompression of damaged streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "asset_fixture.hpp"
#include "quillmark/asset_build.hpp"
#include "quillmark/asset_table.hpp"
#include "quillmark/error.hpp"
#include "quillmark/siphash.hpp"

namespace {

using quillmark::AssetTable;
using quillmark::testing::Bytes;
using quillmark::testing::read_bytes;

// RFC 7932 section 9.1: the window size stated at the start of a stream
// (0 when the header is invalid or uses the large-window extension).
int window_bits(const Bytes& stream) {
  // Worked: a first byte of 0x0B has its low bit set and (0x0B >> 1) & 7 is 5, so the window is 17
  // + 5 = 22 bits; an even first byte always gives 16.
  if (stream.empty()) return 0;
  const unsigned b = stream[0];
  if ((b & 1) == 0) return 16;
  if (const unsigned n = (b >> 1) & 7; n != 0) return static_cast<int>(17 + n);
  const unsigned m = (b >> 4) & 7;
  if (m == 1) return 0;
  // m == 0 gives 17 bits; m from 2 to 7 gives 10 to 15 bits.
  return m == 0 ? 17 : static_cast<int>(8 + m);
}

// A fresh scratch folder in the build tree for one test.
std::filesystem::path scratch_dir() {
  // The folder is named after the suite and test and emptied first, so files from an earlier run
  // cannot pass as this run's output.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::path(QUILLMARK_BINARY_DIR) / "tests" / "native" / "scratch" /
             (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- the embedded table ----------------------------------------------------

TEST(EmbeddedAssetTable, HoldsEveryFrontendFileWithItsExactBytes) {
  // Every file on disk must be found with its exact decompressed bytes, and the count check
  // catches table entries with no file on disk.
  const AssetTable table = quillmark::embedded_asset_table();
  const auto files = quillmark::testing::frontend_files();
  ASSERT_TRUE(files.contains("/index.html"));
  EXPECT_EQ(table.entries.size(), files.size()) << "the table and frontend/ hold different files; rebuild";
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    const quillmark::AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, key);
    EXPECT_TRUE(quillmark::testing::same_bytes(table.get(key), read_bytes(path)));
  }
  // The embedded table carries no CSP hashes, neither for the global scripts nor for pages.
  EXPECT_TRUE(table.global_csp_hashes.empty());
  EXPECT_TRUE(table.page_csp_hashes.empty());
}

// For each real key, builds six variants and checks none is found, so lookup must compare the full
// key exactly, byte for byte and case-sensitively, not just land in its hash slot.
TEST(EmbeddedAssetTable, NearMissesOfEveryKeyAreAbsent) {
  const AssetTable table = quillmark::embedded_asset_table();
  std::set<std::string> keys;
  for (const auto& entry : table.entries) keys.emplace(entry.key);
  for (const std::string& key : keys) {
    std::vector<std::string> misses = {
        key.substr(1),                  // no leading "/"
        key + "/",                      // longer
        key.substr(0, key.size() - 1),  // shorter
        "/" + key,                      // doubled "/"
    };
    std::string other_byte = key;  // same length, other last byte
    // XOR 0x01 flips the lowest bit of the last byte: '/index.html' becomes '/index.htmm'.
    other_byte.back() = static_cast<char>(other_byte.back() ^ 0x01);
    misses.push_back(other_byte);
    std::string other_case = key;  // same letters, other case
    for (char& c : other_case) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    misses.push_back(other_case);
    for (const std::string& miss : misses) {
      // A variant that is itself a real key, such as '/A' next to '/a', is skipped, since finding
      // it is correct.
      if (keys.contains(miss)) continue;
      SCOPED_TRACE(key + " -> " + miss);
      EXPECT_EQ(table.find(miss), nullptr);
      EXPECT_FALSE(table.get(miss).has_value());
    }
  }
  EXPECT_EQ(table.find(""), nullptr);
}

// Needs the brotli command-line tool on the PATH: each stored stream is written out, decoded by
// it, and the result compared with the file on disk, so the streams are checked against a decoder
// other than the table's own.
TEST(EmbeddedAssetTable, StreamsDecodeWithTheReferenceDecoderAndStateA22BitWindow) {
  const AssetTable table = quillmark::embedded_asset_table();
  const auto files = quillmark::testing::frontend_files();
  const auto dir = scratch_dir();
  // n gives each stream its own file names in the scratch folder.
  int n = 0;
  for (const auto& entry : table.entries) {
    SCOPED_TRACE(std::string(entry.key));
    const Bytes stream(entry.value.begin(), entry.value.end());
    EXPECT_EQ(window_bits(stream), 22);
    const auto in = dir / ("stream" + std::to_string(n) + ".br");
    const auto out = dir / ("stream" + std::to_string(n) + ".out");
    ++n;
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                              static_cast<std::streamsize>(stream.size()));
    // Paths are wrapped in single quotes so spaces in the build path survive the shell.
    const std::string command = "brotli --decompress --force --output='" + out.string() + "' '" + in.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(files.contains(std::string(entry.key)));
    EXPECT_TRUE(quillmark::testing::same_bytes(read_bytes(out), read_bytes(files.at(std::string(entry.key)))));
  }
}

// ---- building the index ------------------------------------------------------

std::vector<std::string> numbered_keys(std::size_t count) {
  // Keys /img/icon-0.png up to /img/icon-(count − 1).png; for 600 keys the last is
  // /img/icon-599.png, so /img/icon-600.png below is absent from every set.
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back("/img/icon-" + std::to_string(i) + ".png");
  return keys;
}

TEST(AssetIndex, EveryKeyLandsInASlotOfItsOwn) {
  // The sets cover a single key, keys that differ only in case, the root key and the empty key,
  // and larger sets of 40 and 600 numbered keys.
  const std::vector<std::vector<std::string>> key_sets = {
      {"/index.html"},
      {"/index.html", "/Logo.png", "/Logo_Square.png"},
      {"/a", "/A", "/b", "/B", "/", ""},  // differ only in case; empty key
      numbered_keys(40),
      numbered_keys(600),
  };
  for (const auto& keys : key_sets) {
    SCOPED_TRACE(std::to_string(keys.size()) + " keys");
    std::vector<std::pair<std::string, Bytes>> files;
    // Each file's contents are its own key, so a lookup that returned another entry's bytes would
    // show in the get check.
    for (const auto& key : keys) files.emplace_back(key, quillmark::testing::bytes_of(key));
    const quillmark::OwnedAssetTable fixture(files);
    const AssetTable table = fixture.table();
    ASSERT_EQ(table.entries.size(), keys.size());
    EXPECT_GE(table.displacements.size(), 1u);
    for (const auto& key : keys) {
      const quillmark::AssetEntry* entry = table.find(key);
      ASSERT_NE(entry, nullptr) << key;
      EXPECT_EQ(entry->key, key);
      EXPECT_EQ(table.get(key), quillmark::testing::bytes_of(key));
    }
    EXPECT_EQ(table.find("/img/icon-600.png"), nullptr);
    EXPECT_EQ(table.find("/index.htm"), nullptr);
  }
}

// The lookup rule spelled out on its own: SipHash-1-3, 128-bit, key
// (0, hash key); g = high half of the first word, f1 = its low half, f2 = low
// half of the second; slot = (d1 * f1 + d2 + f2) mod 2^32 mod entries.
std::uint64_t slot_by_rule(const AssetTable& table, std::string_view key) {
  // Worked: h1 = 0x00000002_00000005 gives g = 2 and f1 = 5; with h2's low half 7 and the chosen
  // pair (d1, d2) = (3, 1), the sum is 3 × 5 + 1 + 7 = 23, and with 10 entries the slot is 23 mod
  // 10 = 3.
  const auto h = quillmark::siphash128<1, 3>(0, table.hash_key, key);
  const std::uint64_t g = h.h1 >> 32, f1 = h.h1 & 0xffffffffu, f2 = h.h2 & 0xffffffffu;
  const auto& pair = table.displacements[g % table.displacements.size()];
  // Masking with 0xffffffff is the mod 2^32: only the low 32 bits of the 64-bit sum are kept
  // before the mod by the entry count.
  const std::uint64_t wrapped = (std::uint64_t{pair.d1} * f1 + pair.d2 + f2) & 0xffffffffu;
  return wrapped % table.entries.size();
}

TEST(AssetIndex, KeysSitWhereTheLookupRulePutsThem) {
  // The embedded table, and a large one where most pairs have d1 != 0.
  std::vector<std::pair<std::string, Bytes>> files;
  // Empty contents suffice, since only where the keys land is checked.
  for (const auto& key : numbered_keys(600)) files.emplace_back(key, Bytes{});
  const quillmark::OwnedAssetTable large(files);
  for (const AssetTable& table : {quillmark::embedded_asset_table(), large.table()}) {
    ASSERT_FALSE(table.displacements.empty());
    // Checked from the slot side: every slot's key must map back to that slot by the rule, which
    // also shows no two keys share a slot.
    for (std::size_t slot = 0; slot < table.entries.size(); ++slot) {
      EXPECT_EQ(slot_by_rule(table, table.entries[slot].key), slot) << table.entries[slot].key;
    }
  }
}

TEST(AssetIndex, IsReproducibleAndRefusesDuplicateKeys) {
  const std::vector<std::string_view> keys = {"/index.html", "/Logo.png", "/Logo_Square.png", "/x/y.css"};
  // Built twice from the same keys, the hash key and the slot order must come out the same, so the
  // build draws no fresh randomness.
  const auto first = quillmark::build_asset_index(keys);
  const auto second = quillmark::build_asset_index(keys);
  EXPECT_EQ(first.hash_key, second.hash_key);
  EXPECT_EQ(first.slot_keys, second.slot_keys);

  const std::vector<std::string_view> duplicated = {"/a", "/b", "/a"};
  // A repeated key throws instead of taking two slots.
  EXPECT_THROW(quillmark::build_asset_index(duplicated), quillmark::Error);
}

TEST(AssetIndex, ATableWithoutPairsOrEntriesFindsNothing) {
  // A value-initialized table has no pairs and no entries; lookup reports nothing without choosing
  // a pair.
  const AssetTable empty{};
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_FALSE(empty.get("/index.html").has_value());

  const quillmark::DisplacementPair pairs[] = {{0, 0}};
  // One pair but zero entries: there is a pair to pick yet no slot to land in, and find still
  // returns nullptr.
  const AssetTable no_entries{1, pairs, {}, {}, {}};
  EXPECT_EQ(no_entries.find("/index.html"), nullptr);
}

// ---- compression and decompression -----------------------------------------

TEST(AssetStreams, CompressedFilesStateA22BitWindowAndDecompressToTheirBytes) {
  // A fixed seed keeps the random bytes, and so the stream sizes, the same on every run.
  std::mt19937 random(7);
  Bytes noise(100000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // From empty input to a megabyte; each stream must state a 22-bit window and decompress to its
  // input exactly.
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"incompressible (stream longer than the file)", noise},
      {"a megabyte of zeros (far longer than its stream)", Bytes(1 << 20, 0)},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const Bytes stream = quillmark::compress_asset(input, 5);
    EXPECT_EQ(window_bits(stream), 22);
    EXPECT_EQ(quillmark::decompress_asset(stream), input);
  }
}

TEST(AssetStreams, DamagedStreamsGiveNothing) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the fixture\n";
  const Bytes good = quillmark::compress_asset(quillmark::testing::bytes_of(text), 5);
  ASSERT_EQ(quillmark::decompress_asset(good), quillmark::testing::bytes_of(text));

  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  // A byte after the end and a second copy of the stream must also be refused: decompression
  // accepts only input that is one complete stream and nothing more.
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes twice = good;
  twice.insert(twice.end(), good.begin(), good.end());
  const std::vector<std::pair<std::string, Bytes>> damaged = {
      {"empty", {}},
      {"first byte only", cut(1)},
      {"cut in half", cut(good.size() / 2)},
      {"last byte missing", cut(good.size() - 1)},
      {"a byte after the end", trailing},
      {"two streams back to back", twice},
      {"not Brotli at all", Bytes(64, 0xff)},
  };
  for (const auto& [name, stream] : damaged) {
    EXPECT_FALSE(quillmark::decompress_asset(stream).has_value()) << name;
  }
}

// The index still finds the entry whose stream was cut, but reading it gives nothing, and the
// undamaged entry still reads normally.
TEST(AssetStreams, ADamagedEntryIsFoundButGivesNothing) {
  quillmark::OwnedAssetTable fixture({{"/index.html", quillmark::testing::bytes_of("<!DOCTYPE html>")},
                                            {"/Logo.png", quillmark::testing::bytes_of("\x89PNG\r\n\x1a\n....")}});
  // stream gives the stored compressed bytes; set_stream puts the shortened copy back before the
  // table is taken.
  Bytes damaged = fixture.stream("/Logo.png");
  damaged.pop_back();
  fixture.set_stream("/Logo.png", damaged);
  const AssetTable table = fixture.table();
  EXPECT_NE(table.find("/Logo.png"), nullptr);
  EXPECT_FALSE(table.get("/Logo.png").has_value());
  EXPECT_TRUE(table.get("/index.html").has_value());
}

}  // namespace
