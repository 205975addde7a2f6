// The storage journal's parts: the page's texts as WTF-8, the journal's file
// format and what a reader makes of a torn, damaged or foreign file, and the
// durable files it is written with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/shell/durable_file.hpp"
#include "quillmark/shell/page_text.hpp"
#include "quillmark/shell/storage_journal.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmark::shell;
using journal::Change;
using journal::Entry;
using journal::Image;
using journal::State;

// Texts the page stores: Sinhala (with a joiner), a character outside the
// BMP (two UTF-16 units), lone surrogates (one unit, three bytes each).
const std::string kSri = "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93";  // ශ්‍රී, 5 units
// One character in the BMP: three UTF-8 bytes but a single UTF-16 unit. The counting and cutting
// tests rely on that difference.
const std::string kA = "\xE0\xB6\x85";                                                    // අ
const std::string kSmile = "\xF0\x9F\x98\x80";                                            // 😀
// These three-byte forms are what append_code_units writes for a lone surrogate. Strict UTF-8
// would refuse them, but is_page_text accepts them.
const std::string kHigh = "\xED\xA0\x80";                                                 // lone U+D800
const std::string kLow = "\xED\xB0\x80";                                                  // lone U+DC00

// ---- the page's texts ------------------------------------------------------------------

TEST(PageText, CountsAndCutsInTheScriptsUnits) {
  // Each case gives the text's length in UTF-16 units, the number of units to cut from its end,
  // and the bytes left afterwards. An empty kept_bytes means the cut is refused.
  struct Case {
    std::string text;
    std::uint64_t length;
    std::uint64_t cut;
    std::optional<std::size_t> kept_bytes;
  };
  // For example, kSri is five characters of three bytes each, 15 bytes and 5 units. Cutting 2
  // units keeps 3 of them, which is 9 bytes. Likewise "a" plus kSmile is 5 bytes and 3 units.
  // Cutting 2 units removes the whole pair and leaves 1 byte, while cutting 1 unit would split the
  // pair and is refused.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"", 0, 1, std::nullopt},
      {"abc", 3, 0, 3},
      {"abc", 3, 1, 2},
      {"abc", 3, 3, 0},
      {"abc", 3, 4, std::nullopt},  // shorter than the cut
      {"a" + kA, 2, 1, 1},          // three bytes, one unit
      {kSri, 5, 2, 9},              // ශ්‍ kept
      {"a" + kSmile, 3, 2, 1},      // the pair goes whole
      {"a" + kSmile, 3, 1, std::nullopt},  // never half of a pair
      {kSmile + "b", 3, 2, std::nullopt},  // nor from the other side
      {kSmile + "b", 3, 3, 0},
      {"a" + kHigh, 2, 1, 1},              // a lone surrogate is one unit
      {kLow + kHigh, 2, 1, 3},             // two lone ones are two units
  };
  for (const Case& c : cases) {
    // Labels every failure with the text and its cut, since the loop runs several checks per case.
    SCOPED_TRACE(testing::PrintToString(c.text) + " less " + std::to_string(c.cut));
    EXPECT_EQ(utf16_length(c.text), c.length);
    EXPECT_EQ(bytes_without_last_units(c.text, c.cut), c.kept_bytes);
  }
}

// A fingerprint holds the length in UTF-16 units and two 32-bit values. kSmile, for instance,
// counts 2 units. The figures are fixed and must match the script's exactly. Otherwise the page
// and the journal would disagree about texts that are equal.
TEST(PageText, FingerprintsAreTheScriptsOverTheSameCodeUnits) {
  // The same figures as the storage script's tests (page-storage-journal.test.mjs):
  // the page compares its engine's values with the journal's by these.
  struct Case {
    std::string text;
    TextFingerprint expected;
  };
  const Case cases[] = {
      {"", {0, 2872998923u, 3954623016u}},
      {"a", {1, 444641715u, 784522283u}},
      {"tellora_history", {15, 4069167250u, 2958363923u}},
      {kSri, {5, 2724627060u, 1819563357u}},
      {kSmile, {2, 1787143206u, 284869239u}},  // the pair's two units
      {"x" + kHigh, {2, 3789444122u, 3447045013u}},
      {std::string(1000, 'x'), {1000, 1841099346u, 2461417680u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(fingerprint(c.text), c.expected);
  }
  // Swapping two characters changes the fingerprint, so character order feeds into it.
  EXPECT_NE(fingerprint("ab"), fingerprint("ba"));
}

// A high surrogate pairs only with a low surrogate that directly follows it. Every other surrogate
// is written alone in three bytes. For {0xD800, 0xD800, 0xDC00}, the first high is followed by a
// high, so it stays lone. The second high and the low form U+10000, four bytes.
TEST(PageText, CodeUnitsBecomeWtf8) {
  struct Case {
    std::u16string units;
    std::string text;
  };
  const Case cases[] = {
      {u"", ""},
      {u"a\u0D85", "a" + kA},
      {{0xD83D, 0xDE00}, kSmile},                          // a pair: one character
      {{0xD800}, kHigh},                                   // lone surrogates keep their values
      {{0x61, 0xDC00, 0x62}, "a" + kLow + "b"},
      {{0xDC00, 0xD800}, kLow + kHigh},                    // the wrong order is no pair
      {{0xD800, 0xD800, 0xDC00}, kHigh + "\xF0\x90\x80\x80"},  // the second high pairs
      {{0xD83D, 0xD83D}, "\xED\xA0\xBD\xED\xA0\xBD"},      // two highs, both lone
  };
  for (const Case& c : cases) {
    // The output starts as "x", which shows that append_code_units adds to the string rather than
    // replacing it.
    std::string out = "x";
    append_code_units(out, c.units);
    EXPECT_EQ(out, "x" + c.text);
    // Counting the WTF-8 result in UTF-16 units must give back the number of units it came from.
    EXPECT_EQ(utf16_length(c.text), c.units.size()) << testing::PrintToString(c.text);
    EXPECT_TRUE(is_page_text(c.text)) << testing::PrintToString(c.text);
  }
  // A pair written as two lone surrogates, an overlong form and stray bytes
  // are not texts of the page.
  for (const std::string& bad : {kHigh + kLow, std::string("\xC0\x80"), std::string("\xFF"), std::string("\xE0\xB6")})
    EXPECT_FALSE(is_page_text(bad)) << testing::PrintToString(bad);
}

// append_quoted writes a JSON string literal, which a standard JSON parser must read back as the
// very same bytes. U+2028 and U+2029 end lines in JavaScript. Together with raw CR and LF, they
// must appear only as escapes, so a quoted text never breaks a script line.
TEST(PageText, QuotedTextsReadBackAsTheSameText) {
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "controls \x01\x1F\n\r\t\b\f and NUL " + std::string(1, '\0') + " end",
      "\x7F",
      kSri + " " + kSmile,
      "line\xE2\x80\xA8para\xE2\x80\xA9",  // U+2028, U+2029
  };
  for (const std::string& text : texts) {
    std::string quoted;
    append_quoted(quoted, text);
    SCOPED_TRACE(quoted);
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), text);
    // Nothing a script could take for the end of a line.
    for (const char* raw : {"\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      EXPECT_EQ(quoted.find(raw), std::string::npos);
  }

  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case escaped[] = {
      {"a" + kHigh + "b", R"("a\ud800b")"},
      {kLow, R"("\udc00")"},
      {kLow + kHigh, R"("\udc00\ud800")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {kSmile, "\"" + kSmile + "\""},                     // a pair stays as it is
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},             // a stray byte: U+FFFD
      {"\xE0\xB6", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},        // a cut-off character
  };
  for (const Case& c : escaped) {
    // As above, the "x" prefix checks that quoting appends rather than replaces.
    std::string quoted = "x";
    append_quoted(quoted, c.text);
    EXPECT_EQ(quoted, "x" + c.quoted) << testing::PrintToString(c.text);
  }
}

// ---- journal files ----------------------------------------------------------------------

Change change(Change::Kind kind, std::uint64_t seq, std::string key = {}, std::string text = {}) {
  // Builds a bare change. A clear needs no key or text, so both default to empty.
  Change c;
  c.kind = kind;
  c.seq = seq;
  c.key = std::move(key);
  c.text = std::move(text);
  return c;
}
Change set(std::uint64_t seq, std::string key, std::string value) {
  return change(Change::Kind::set, seq, std::move(key), std::move(value));
}
Change remove(std::uint64_t seq, std::string key) { return change(Change::Kind::remove, seq, std::move(key)); }
Change clear(std::uint64_t seq) { return change(Change::Kind::clear, seq); }
// base_seq and base_length name the change that made the key's current value and that value's
// length in UTF-16 units. kept is how many units of it survive, and text is appended after them.
Change splice(std::uint64_t seq, std::string key, std::uint64_t base_seq, std::uint64_t base_length,
              std::uint64_t kept, std::string text) {
  Change c = change(Change::Kind::splice, seq, std::move(key), std::move(text));
  c.base_seq = base_seq;
  c.base_length = base_length;
  c.kept = kept;
  return c;
}

// Encodes one record with no header, so a test can cut, damage or append it on its own.
std::string record(const Change& change) {
  std::string out;
  journal::encode_record(out, change);
  return out;
}

// A header followed by the records in order, which is the form a freshly written journal has.
std::string journal_of(const std::vector<Change>& changes) {
  std::string out = journal::encode_header();
  for (const Change& c : changes) journal::encode_record(out, c);
  return out;
}

// Lays out the magic, the version as four little-endian bytes, and a CRC-32 of those bytes, also
// little-endian. Version 2 therefore adds the bytes 02 00 00 00. The header's checksum is valid
// while its version is not one the reader knows.
std::string header_of_version(std::uint32_t version) {
  std::string out(journal::kMagic);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((version >> (8 * i)) & 0xFF));
  const std::uint32_t crc = journal::crc32({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return out;
}

// Views the string's bytes as the byte span that read_journal takes.
Image read(const std::string& bytes) {
  return journal::read_journal({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

using Values = std::map<std::string, std::string, std::less<>>;

// key -> certain, for every entry the state holds.
std::map<std::string, bool> certainty(const State& state) {
  // Lists every entry the state holds, including removed keys, with whether its value is known for
  // sure.
  std::map<std::string, bool> out;
  for (const auto& [key, entry] : state.entries()) out[key] = entry.certain;
  return out;
}

// Reads a journal with no damage. The file ends exactly after the last record, so new records can
// be appended at the end.
TEST(JournalReading, AWholeJournalIsIntactAndCertain) {
  const std::string bytes = journal_of({set(1, "a", "1"), set(2, "b", kSri), remove(3, "a"), set(4, kHigh, kLow)});
  const Image image = read(bytes);
  EXPECT_EQ(image.status, Image::Status::intact);
  EXPECT_EQ(image.append_at, bytes.size());
  EXPECT_EQ(image.version, journal::kFormatVersion);
  EXPECT_EQ(image.state.values(), (Values{{"b", kSri}, {kHigh, kLow}}));
  // A removed key still has an entry: no value, the seq of its removal, length 0, and certain.
  ASSERT_NE(image.state.find("a"), nullptr);
  EXPECT_EQ(*image.state.find("a"), (Entry{std::nullopt, 3, 0, true}));
  EXPECT_EQ(*image.state.find("b"), (Entry{kSri, 2, 5, true}));
  EXPECT_TRUE(image.state.complete());
  EXPECT_EQ(image.state.last_seq(), 4u);
}

// The last record is cut after every possible byte count. The reader must treat each cut as an
// unfinished write. It drops exactly those bytes and places the next append where the record
// began, without marking any key uncertain.
TEST(JournalReading, ATornLastRecordIsDroppedAndTheJournalStaysWhole) {
  const std::string whole = journal_of({set(1, "a", "1"), set(2, "b", "2")});
  const std::string last = record(set(3, "a", "three " + kSri));
  // The file cut at every byte inside the last record.
  for (std::size_t cut = 1; cut < last.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const Image image = read(whole + last.substr(0, cut));
    EXPECT_EQ(image.status, Image::Status::torn_tail);
    EXPECT_EQ(image.append_at, whole.size());
    EXPECT_EQ(image.dropped_bytes, cut);
    EXPECT_EQ(image.state.values(), (Values{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(image.state.complete());
    EXPECT_EQ(certainty(image.state), (std::map<std::string, bool>{{"a", true}, {"b", true}}));
  }
  // Bytes after the last record that are no record: zeros of a file grown
  // ahead, a record's start with a length past the end, a record with a
  // broken body, a repeated record.
  std::string broken = last;
  // Flipping one bit of the record's last byte breaks its checksum.
  broken[broken.size() - 1] ^= 0x20;
  // Each of these tails sits at the end of the file, so all of it is dropped as torn rather than
  // counted as damage. The repeated record carries seq 2, which does not grow past the last seq
  // already read.
  const std::string tails[] = {
      std::string(4096, '\0'),
      last.substr(0, 4) + std::string("\xFF\xFF\x00\x00", 4) + "garbage",
      broken,
      record(set(2, "b", "again")),
  };
  for (const std::string& tail : tails) {
    SCOPED_TRACE(testing::PrintToString(tail.substr(0, 16)));
    const Image image = read(whole + tail);
    EXPECT_EQ(image.status, Image::Status::torn_tail);
    EXPECT_EQ(image.append_at, whole.size());
    EXPECT_EQ(image.dropped_bytes, tail.size());
    EXPECT_EQ(image.state.values(), (Values{{"a", "1"}, {"b", "2"}}));
  }
}

// Unlike a torn tail, bad bytes followed by good records are damage. The reader skips them and
// keeps reading. Keys seen before the damage, like a and gone, become uncertain, because the lost
// part may have changed them. b and c are written again afterwards, so they are certain.
TEST(JournalReading, DamageInTheMiddleLeavesEarlierKeysUncertainAndLaterOnesCertain) {
  const std::string before = journal_of({set(1, "a", "1"), set(2, "b", "2"), remove(3, "gone")});
  const std::string damaged = record(set(4, "a", "four"));
  const std::string after = record(set(5, "c", "5")) + record(set(6, "b", "6"));
  // Returns the damaged record with one bit flipped at the given offset.
  auto flipped = [&](std::size_t at) {
    std::string bytes = damaged;
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string middle;
  };
  // The flips hit, in order, a byte inside the body past the record header, the length field at
  // offset 4, and the mark at offset 0.
  const Case cases[] = {
      {"a bad checksum", flipped(journal::kRecordHeaderSize + 9)},
      {"a garbled length", flipped(4)},
      {"a garbled mark", flipped(0)},
      {"a record cut short", damaged.substr(0, damaged.size() - 2)},
      {"a seq that does not grow", record(set(2, "a", "four"))},
      {"bytes that are no record", "\x01\x02 no record here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image image = read(before + c.middle + after);
    EXPECT_EQ(image.status, Image::Status::damaged);
    EXPECT_EQ(image.damaged_regions, 1u);
    // A damaged journal is not appended to. append_at 0 means the file is written again from its
    // start.
    EXPECT_EQ(image.append_at, 0u);  // written anew
    // The damaged part may have changed a, gone or any key never seen.
    EXPECT_EQ(image.state.values(), (Values{{"a", "1"}, {"b", "6"}, {"c", "5"}}));
    EXPECT_EQ(certainty(image.state),
              (std::map<std::string, bool>{{"a", false}, {"b", true}, {"c", true}, {"gone", false}}));
    // complete is false because the damage may also have set keys the reader never saw.
    EXPECT_FALSE(image.state.complete());
    EXPECT_EQ(image.state.last_seq(), 6u);
  }
}

// Every file here comes out incomplete with append_at 0, so none is appended to as if its contents
// were known. A version the reader does not know yields no state at all. A damaged header still
// lets the records be read, but the version is reported as 0.
TEST(JournalReading, WhatCannotBeReadIsNeverTakenForCertain) {
  const std::vector<Change> records = {set(1, "a", "1"), set(2, "b", "2")};
  std::string bad_header = journal_of(records);
  // Flips one bit inside the header, so its checksum no longer matches.
  bad_header[3] ^= 0x01;
  struct Case {
    const char* what;
    std::string bytes;
    Image::Status status;
    Values values;
    std::uint32_t version;
  };
  const Case cases[] = {
      {"another version", header_of_version(2) + record(records[0]) + record(records[1]),
       Image::Status::unknown_version, {}, 2},
      {"an empty file", "", Image::Status::empty, {}, 0},
      // Its records are read all the same.
      {"a damaged header", bad_header, Image::Status::damaged, {{"a", "1"}, {"b", "2"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image image = read(c.bytes);
    EXPECT_EQ(image.status, c.status);
    EXPECT_EQ(image.state.values(), c.values);
    EXPECT_EQ(image.version, c.version);
    EXPECT_EQ(image.append_at, 0u);
    EXPECT_FALSE(image.state.complete());
  }

  const test_support::TempFolder folder;
  // A journal file that does not exist is a successful read with status missing and an empty,
  // incomplete state.
  auto missing = journal::read_journal_file(folder.path() / "storage.journal");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing.value().status, Image::Status::missing);
  EXPECT_TRUE(missing.value().state.entries().empty());
  EXPECT_FALSE(missing.value().state.complete());
  EXPECT_EQ(missing.value().append_at, 0u);

  // A journal that cannot be read is a failure, not a missing journal.
  fs::create_directories(folder.path() / "folder.journal");
  // A folder at the journal's path cannot be read as a file, so this is reported as a failure.
  EXPECT_FALSE(journal::read_journal_file(folder.path() / "folder.journal"));
}

// The second splice, at seq 3, turns h from "abc" into "ab" + 😀 + "def": 2 + 2 + 3 = 7 units. Each
// broken splice names something else: base seq 2, base length 6, 8 units kept of 7, or 3 kept,
// which ends between the pair's two units. The reader keeps the last good value but marks h
// uncertain. Later records, like late, are still certain.
TEST(JournalReading, ASpliceThatDoesNotFitLeavesTheKeysLastGoodValueUncertain) {
  struct Case {
    const char* what;
    Change broken;
  };
  const Case cases[] = {
      {"another base seq", splice(4, "h", 2, 7, 7, "!")},
      {"another base length", splice(4, "h", 3, 6, 6, "!")},
      {"more kept than there is", splice(4, "h", 3, 7, 8, "!")},
      {"half of a pair kept", splice(4, "h", 3, 7, 3, "!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // h: "abc" (3 units), then "ab" + 😀 + "def" (7).
    const Image image = read(journal_of({set(1, "h", "abc"), set(2, "other", "x"),
                                         splice(3, "h", 1, 3, 2, kSmile + "def"), c.broken, set(5, "late", "y")}));
    EXPECT_EQ(image.status, Image::Status::damaged);
    EXPECT_EQ(image.state.values(), (Values{{"h", "ab" + kSmile + "def"}, {"late", "y"}, {"other", "x"}}));
    EXPECT_EQ(certainty(image.state), (std::map<std::string, bool>{{"h", false}, {"late", true}, {"other", true}}));
    EXPECT_EQ(image.append_at, 0u);
  }
  // A splice of a key that holds nothing.
  const Image image = read(journal_of({set(1, "a", "1"), splice(2, "none", 1, 1, 1, "x")}));
  EXPECT_EQ(image.status, Image::Status::damaged);
  EXPECT_EQ(image.state.values(), (Values{{"a", "1"}}));
  ASSERT_NE(image.state.find("none"), nullptr);
  EXPECT_FALSE(image.state.find("none")->certain);
}

// A clear wipes every key, so after it nothing lost earlier can matter. Only e remains, certain,
// and the state is complete again. The reported status stays damaged.
TEST(JournalReading, AClearAfterDamageMakesEverythingCertainAgain) {
  std::string bytes = journal_of({set(1, "a", "1"), set(2, "b", "2")});
  std::string damaged = record(set(3, "c", "3"));
  // Flips a bit in the last byte of the third record, breaking its checksum.
  damaged.back() ^= 0x40;
  bytes += damaged + record(set(4, "d", "4")) + record(clear(5)) + record(set(6, "e", "6"));
  const Image image = read(bytes);
  EXPECT_EQ(image.status, Image::Status::damaged);
  EXPECT_EQ(image.state.values(), (Values{{"e", "6"}}));
  EXPECT_EQ(certainty(image.state), (std::map<std::string, bool>{{"e", true}}));
  EXPECT_TRUE(image.state.complete());
}

// Splices cut and append in UTF-16 units, just like the page's script. For example, kSri with 3
// units kept keeps its first 9 bytes and then adds kA. A kept lone high surrogate followed by an
// appended lone low surrogate joins into one four-byte character. A refused splice leaves both the
// value and its seq as they were.
TEST(JournalState, SplicesCountInTheScriptsUnits) {
  struct Case {
    std::string value;
    std::uint64_t kept;
    std::string appended;
    std::optional<std::string> after;  // nothing: refused, the value stays
  };
  const Case cases[] = {
      {"abc", 1, "X", "aX"},
      {"abc", 3, "", "abc"},
      {"abc", 0, kSri, kSri},
      {kA + kA + kA, 2, "x", kA + kA + "x"},
      {kSri, 3, kA, kSri.substr(0, 9) + kA},
      {"a" + kSmile + "b", 3, kSmile, "a" + kSmile + kSmile},
      {"a" + kSmile + "b", 1, "c", "ac"},
      {"a" + kSmile + "b", 2, "c", std::nullopt},  // half of the pair
      {"a" + kHigh + "b", 2, "c", "a" + kHigh + "c"},
      // The kept high surrogate and the appended low one are one character.
      {"a" + kHigh + "b", 2, kLow + "c", "a\xF0\x90\x80\x80" "c"},
      {"a" + kLow + "b", 2, kLow, "a" + kLow + kLow},
      {"abc", 4, "x", std::nullopt},  // more kept than there is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value) + " keeps " + std::to_string(c.kept));
    State state;
    ASSERT_TRUE(state.apply(set(1, "k", c.value)));
    // k is set at seq 1, so a splice with base 1 matches it. The other key adds known bytes to the
    // size check.
    ASSERT_TRUE(state.apply(set(2, "other", "o")));
    const std::uint64_t length = utf16_length(c.value);
    const Status applied = state.apply(splice(3, "k", 1, length, c.kept, c.appended));
    EXPECT_EQ(applied.ok(), c.after.has_value());
    const std::string expected = c.after.value_or(c.value);
    // A success moves k's seq to 3, while a refusal leaves it at 1. The length is the result's
    // UTF-16 count either way.
    EXPECT_EQ(*state.find("k"), (Entry{expected, c.after ? 3u : 1u, utf16_length(expected), true}));
    EXPECT_TRUE(is_page_text(*state.find("k")->value));
    // size counts the key and value bytes of every entry: "k" plus the value, plus "other" and its
    // one-byte value "o".
    EXPECT_EQ(state.size(), std::string("k").size() + expected.size() + std::string("other").size() + 1);
  }

  // The base must be the change the value came from, at its length.
  State state;
  ASSERT_TRUE(state.apply(set(1, "k", "abc")));
  ASSERT_TRUE(state.apply(splice(2, "k", 1, 3, 3, "d")));
  EXPECT_FALSE(state.apply(splice(3, "k", 1, 4, 4, "e")));  // seq 2 made it
  EXPECT_FALSE(state.apply(splice(3, "k", 2, 3, 3, "e")));  // it is 4 units long
  EXPECT_FALSE(state.apply(splice(3, "none", 0, 0, 0, "e")));
  EXPECT_EQ(state.values(), (Values{{"k", "abcd"}}));
}

// A snapshot writes the whole state as a journal that reads back as intact. In tellora_payees, the
// brackets and quotes plus kSri make 9 units. Keeping 5 leaves "[\"" and the first 3 units of
// kSri, 9 bytes, before "\"]" is appended.
TEST(JournalSnapshot, HoldsTheStateAndReadsBackAsIt) {
  State state;
  const std::vector<Change> changes = {
      set(1, "tellora_payees", "[\"" + kSri + "\"]"), set(2, "lone", "a" + kHigh + "b" + kLow),
      set(3, kHigh + "key", kSmile), set(4, "empty", ""), set(5, "removed", "x"), remove(6, "removed"),
      splice(7, "tellora_payees", 1, utf16_length("[\"" + kSri + "\"]"), 5, "\"]"), set(8, "lone", kLow + kHigh)};
  for (const Change& c : changes) ASSERT_TRUE(state.apply(c));

  const std::string snapshot = journal::encode_snapshot(state);
  const Image image = read(snapshot);
  EXPECT_EQ(image.status, Image::Status::intact);
  EXPECT_EQ(image.append_at, snapshot.size());
  EXPECT_EQ(image.state.values(), state.values());
  EXPECT_EQ(image.state.values().at("tellora_payees"), "[\"" + kSri.substr(0, 9) + "\"]");
  // Each key keeps the seq a splice of it names.
  for (const auto& [key, value] : state.values()) {
    SCOPED_TRACE(testing::PrintToString(key));
    EXPECT_EQ(*image.state.find(key), *state.find(key));
  }
  // Unlike a journal that records the removal, the snapshot leaves no entry for a removed key.
  EXPECT_EQ(image.state.find("removed"), nullptr);
  EXPECT_TRUE(image.state.complete());
  // A snapshot of the read-back state reproduces the same values.
  EXPECT_EQ(read(journal::encode_snapshot(image.state)).state.values(), state.values());
}

// Builds the history with 59 splices, seqs 3 to 61. Each keeps all but the last unit of the
// previous value and names the previous seq as its base. A set at seq 62 then replaces the
// history, so nothing of the spliced value may survive.
TEST(JournalReading, ARestoreThatReplacesTheWholeHistoryLeavesNothingOfTheOldOne) {
  // The history grows by a record at a time (a splice that keeps all but
  // the closing "]"), then a backup is restored over it.
  std::string history = "[{\"payee\":\"" + kSri + "\",\"amount\":1}";
  std::vector<Change> changes = {set(1, "tellora_payees", "[]"), set(2, "tellora_history", history + "]")};
  std::uint64_t seq = 2;
  std::uint64_t base = seq;
  for (int i = 2; i <= 60; ++i) {
    const std::uint64_t length = utf16_length(history + "]");
    const std::string added =
        ",{\"payee\":\"" + kSri + " " + std::to_string(i) + "\",\"amount\":" + std::to_string(i) + "}";
    // length - 1 drops the closing "]", which the appended text brings back at the new end.
    changes.push_back(splice(++seq, "tellora_history", base, length, length - 1, added + "]"));
    base = seq;
    history += added;
  }
  const std::string restored = "[{\"payee\":\"" + kA + "\",\"amount\":7}]";
  changes.push_back(set(++seq, "tellora_history", restored));

  // The journal without its final set, which shows that the spliced history reads back whole
  // before the restore.
  const Image before_restore = read(journal_of({changes.begin(), changes.end() - 1}));
  ASSERT_EQ(before_restore.status, Image::Status::intact);
  EXPECT_EQ(before_restore.state.values().at("tellora_history"), history + "]");

  const Image image = read(journal_of(changes));
  EXPECT_EQ(image.status, Image::Status::intact);
  EXPECT_EQ(image.state.values(), (Values{{"tellora_history", restored}, {"tellora_payees", "[]"}}));
  EXPECT_EQ(image.state.find("tellora_history")->length, utf16_length(restored));
  // The + 2 is the value "[]" of tellora_payees.
  EXPECT_EQ(image.state.size(), std::string("tellora_history").size() + restored.size() +
                                    std::string("tellora_payees").size() + 2);

  // Compaction writes only the restored state, with none of the 59 splices.
  const Image compacted = read(journal::encode_snapshot(image.state));
  EXPECT_EQ(compacted.status, Image::Status::intact);
  EXPECT_EQ(compacted.state.values(), image.state.values());
}

// ---- durable files -------------------------------------------------------------------------

std::string contents(const fs::path& path) {
  // Reads the whole file as raw bytes. A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so tests can write into nested paths.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Opening with 6 cuts the file back to the six good bytes before the first append, so the torn
// tail never survives. After two appends of three bytes, the size is 6 + 3 + 3 = 12.
TEST(DurableFile, AppendsAfterTheGoodPart) {
  const test_support::TempFolder folder;
  const fs::path path = folder.path() / "journal";
  write_text(path, "HEADER" "torn tail");
  auto opened = AppendFile::open(path, 6);
  ASSERT_TRUE(opened) << opened.error();
  AppendFile file = std::move(opened.value());
  EXPECT_EQ(contents(path), "HEADER");  // cut before anything is appended
  ASSERT_TRUE(file.append("one"));
  ASSERT_TRUE(file.append("two"));
  EXPECT_EQ(contents(path), "HEADERonetwo");
  EXPECT_EQ(file.size(), 12u);
  EXPECT_TRUE(file.clean());

  // A file shorter than what was read of it changed meanwhile: it is not
  // grown with zeros.
  EXPECT_FALSE(AppendFile::open(path, 100));
  EXPECT_EQ(contents(path), "HEADERonetwo");

  // open does not create a file. A missing one fails with no_such_file_or_directory.
  const auto missing = AppendFile::open(folder.path() / "none", 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.failure().code == std::errc::no_such_file_or_directory) << missing.error();
}

// In a child whose files may not grow past 16 bytes: an append that does not
// fit, and a whole file that does not. Prints what it found.
void write_past_the_size_limit() {
  const fs::path folder = fs::temp_directory_path() / ("tellora-test-limit-" + std::to_string(getpid()));
  const fs::path appended = folder / "appended";
  const fs::path replaced = folder / "replaced";
  write_text(appended, "0123456789");
  write_text(replaced, "old");
  // When the size limit is exceeded, SIGXFSZ would kill the process. Ignoring it turns the event
  // into a failed write that the code can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  getrlimit(RLIMIT_FSIZE, &unlimited);
  rlimit limit = unlimited;
  limit.rlim_cur = 16;
  // Exit code 2 tells the parent that the limit could not be set, so the test reports a failure.
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);

  auto opened = AppendFile::open(appended, 10);
  if (!opened) std::_Exit(3);
  AppendFile file = std::move(opened.value());
  // The file has 10 bytes, so 6 more reach the 16-byte limit and the remaining 14 do not fit.
  const Status grown = file.append("abcdefghijklmnopqrst");  // 6 bytes fit
  // 40 bytes cannot fit under the 16-byte limit, so the whole replacement must fail.
  const Status whole = replace_file(replaced, std::string(40, 'n'));
  // Describes a status as "none" when it succeeded, or by the name of its write fault.
  const auto fault = [](const Status& s) {
    return s ? std::string("none") : std::string(fault_name(write_fault(s.failure())));
  };
  const std::string report = "append: " + fault(grown) + " size=" + std::to_string(file.size()) +
                             " clean=" + std::to_string(file.clean()) + " file=" + contents(appended) +
                             "\nreplace: " + fault(whole) + " file=" + contents(replaced) +
                             " new=" + std::to_string(fs::exists(folder / "replaced.new")) + "\n";
  setrlimit(RLIMIT_FSIZE, &unlimited);  // the report goes to a file too
  std::error_code ignored;
  // Removes the folder while the test still runs, since _Exit below skips any cleanup.
  fs::remove_all(folder, ignored);
  std::fputs(report.c_str(), stderr);
  // _Exit ends the child at once, so nothing from the parent's state runs here.
  std::_Exit(0);
}

// The threadsafe style starts the test binary again for the child. The report on stderr must then
// match. The append comes back as disk-full and leaves the file at its earlier 10 bytes and clean.
// The replacement leaves "old" in place and no ".new" file behind.
TEST(DurableFile, AWriteThatDoesNotFitIsCutBackAndToldAsAFullDisk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(write_past_the_size_limit(), testing::ExitedWithCode(0),
              "append: disk-full size=10 clean=1 file=0123456789\n"
              "replace: disk-full file=old new=0");
}

// replace_file both replaces an existing file and creates a missing one.
TEST(DurableFile, ReplacesAWholeFileOrLeavesItAsItWas) {
  const test_support::TempFolder folder;
  const fs::path path = folder.path() / "storage.journal";
  write_text(path, "old");
  ASSERT_TRUE(replace_file(path, "new content"));
  EXPECT_EQ(contents(path), "new content");
  ASSERT_TRUE(replace_file(folder.path() / "made", "made"));
  EXPECT_EQ(contents(folder.path() / "made"), "made");

  // The rename cannot take the place of a folder that holds files.
  const fs::path occupied = folder.path() / "occupied";
  write_text(occupied / "inside", "kept");
  // A rename cannot replace a folder that holds files, so replace_file fails. The folder's
  // contents stay, and the listing below shows that no stray file is left behind.
  EXPECT_FALSE(replace_file(occupied, "new"));
  EXPECT_EQ(contents(occupied / "inside"), "kept");
  EXPECT_FALSE(fs::exists(folder.path() / "occupied.new"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"made", "occupied", "storage.journal"}));
}

// Uses EXPECT rather than ASSERT, so a failed stat is reported while the function still returns a
// value.
ino_t inode_of(const fs::path& path) {
  struct stat s {};
  EXPECT_EQ(stat(path.c_str(), &s), 0) << path;
  return s.st_ino;
}

// link_tree rebuilds the folder tree and hard-links each file, so every copy shares its source's
// inode. Deleting the whole source tree afterwards leaves the linked files readable with the same
// contents.
TEST(DurableFile, LinksATreeThatOutlivesItsSource) {
  const test_support::TempFolder folder;
  const fs::path from = folder.path() / "leveldb";
  write_text(from / "000003.log", "log");
  write_text(from / "CURRENT", "MANIFEST-000001\n");
  write_text(from / "deeper" / "inner", "inner");
  const fs::path to = folder.path() / "at-start";
  ASSERT_TRUE(link_tree(from, to));
  for (const char* name : {"000003.log", "CURRENT", "deeper/inner"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inode_of(to / name), inode_of(from / name));  // the same data, not a copy
  }
  fs::remove_all(from);
  EXPECT_EQ(contents(to / "000003.log"), "log");
  EXPECT_EQ(contents(to / "CURRENT"), "MANIFEST-000001\n");
  EXPECT_EQ(contents(to / "deeper" / "inner"), "inner");
}

}  // namespace
