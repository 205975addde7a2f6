#pragma once
// The storage journal: a file in the program's data folder that has seen
// every change the page made to its local storage, in order. The web engine
// keeps the page's storage on its own terms (it writes a change to disk some
// seconds later, drops it silently when the disk is full, and wipes a store
// it cannot read); the journal is what that storage is brought back to
// (storage_keeper.hpp). This header is the journal's format and its reading;
// durable_file.hpp writes it.
//
// Format, version 1. All integers are little-endian; CRC is CRC-32 (the one
// of zlib, ISO-HDLC).
//
//   file    := header record*
//   header  := "QMJOURNL" (8 bytes), u32 format version, u32 CRC of the 12
//              bytes before
//   record  := u32 mark 0x4A524D51 ("QMRJ"), u32 body length N (at most
//              kMaxRecordBody), u32 CRC of the length field and the body,
//              N bytes of body
//   body    := u64 seq, u8 kind, then by kind:
//     1 set     u32 key length, key, the value (all remaining bytes)
//     2 remove  u32 key length, key
//     3 clear   nothing (every key goes)
//     4 splice  u64 base seq, u64 base length, u64 kept, u32 key length, key,
//               the appended text (all remaining bytes): the key's value,
//               which the change numbered `base seq` made and which is `base
//               length` UTF-16 units long, keeps its first `kept` units and
//               gets the text appended
//
// Keys and values are the page's texts in WTF-8 (page_text.hpp). `seq`
// numbers the changes and grows strictly from record to record. A journal is
// compacted by writing its state as a new file whose records are one `set`
// per key, in the order of their seq, which then replaces the old file.
//
// Reading (read_journal) never fails; it says what it found:
// - A record that ends past the end of the file, or bad bytes after the last
//   good record, is a torn last record: the write it belongs to never
//   finished. It is dropped, never taken for data, and the journal is still
//   whole (`torn_tail`).
// - Bad bytes with good records after them (a bad checksum, a garbled length,
//   a seq that does not grow, a splice that does not fit its key's value) are
//   damage: the reader skips to the next good record. Every key whose last
//   good record comes before damage is uncertain from then on (the damaged
//   part may have changed it), and so is every key the journal does not hold
//   (the damaged part may have set it); a key whose splice does not fit keeps
//   its last good value, uncertain.
// - A header with another version is `unknown_version`: none of its records
//   are read. A file that does not start with a good header is read for
//   records all the same (`damaged`); an empty file is `empty`; no file,
//   `missing`.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/shell/result.hpp"

namespace quillmark::shell::journal {

inline constexpr std::string_view kMagic = "QMJOURNL";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint32_t kRecordMark = 0x4A524D51;
inline constexpr std::size_t kRecordHeaderSize = 12;
// Far above anything the engine lets a page store (10 MiB of UTF-16, at most
// 15 MiB of WTF-8), so that a garbled length is never taken for a record.
inline constexpr std::uint32_t kMaxRecordBody = 64u << 20;

// One change of the page's local storage.
struct Change {
  enum class Kind : std::uint8_t { set = 1, remove = 2, clear = 3, splice = 4 };
  Kind kind = Kind::set;
  std::uint64_t seq = 0;
  std::string key;                // not for clear
  std::string text;               // set: the value; splice: the appended text
  std::uint64_t base_seq = 0;     // splice
  std::uint64_t base_length = 0;  // splice
  std::uint64_t kept = 0;         // splice
  friend bool operator==(const Change&, const Change&) = default;
};

// What the journal knows of one key.
struct Entry {
  std::optional<std::string> value;  // nothing: the key is absent
  std::uint64_t seq = 0;             // the change that made it so
  std::uint64_t length = 0;          // UTF-16 units of the value
  bool certain = true;               // no damage can have changed it since
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The page's storage as a journal describes it.
class State {
 public:
  // Applies `change`; a splice that does not fit the key's value (another
  // base seq, another base length, more kept than there is) fails and
  // changes nothing.
  Status apply(const Change& change);
  // The same, taking the change's texts; on failure they are left in place.
  Status apply(Change&& change);

  // The key's entry; null when the journal holds nothing of it (absent, and
  // certainly so when complete()).
  const Entry* find(std::string_view key) const;
  const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }
  // The keys that hold a value, with their values.
  std::map<std::string, std::string, std::less<>> values() const;
  // Whether every key the journal holds nothing of is certainly absent.
  bool complete() const { return complete_; }
  // The largest seq applied.
  std::uint64_t last_seq() const { return last_seq_; }
  // Bytes of all keys and values, as the journal writes them.
  std::size_t size() const { return size_; }

  // Damage was found here: everything known so far becomes uncertain.
  void lose_certainty();
  // The page's storage and this state agree now: every entry is certain and
  // the state complete.
  void settle();
  // Marks `key` uncertain (its chain of changes broke).
  void doubt(std::string_view key);
  // Sets `key` to `value` (or absent) as of change `seq`, certain.
  void put(std::string key, std::optional<std::string> value, std::uint64_t seq);

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  bool complete_ = true;
  std::uint64_t last_seq_ = 0;
  std::size_t size_ = 0;
};

struct Image {
  enum class Status : std::uint8_t { missing, empty, intact, torn_tail, damaged, unknown_version };
  Status status = Status::missing;
  State state;
  // Where the journal's good part ends: appending goes on from here (a torn
  // tail is cut off first). Zero when the file cannot be appended to as it is
  // (no good header, unknown version, damage): it is then written anew.
  std::uint64_t append_at = 0;
  std::uint32_t version = 0;           // the header's, when it had a good one
  std::size_t damaged_regions = 0;     // runs of bad bytes skipped
  std::uint64_t dropped_bytes = 0;     // bytes of a torn tail
};

std::string_view status_name(Image::Status status);

// Reads a journal held in memory.
Image read_journal(std::span<const std::uint8_t> bytes);
// Reads the journal file at `path`; a file that cannot be read at all is
// reported as a failure (never taken for a missing or empty journal).
Result<Image> read_journal_file(const std::filesystem::path& path);

// The header of a new journal.
std::string encode_header();
// Appends the record of `change`.
void encode_record(std::string& out, const Change& change);
// A whole journal holding `state` (compaction): the header and one set per
// key that holds a value, in the order of their seq.
std::string encode_snapshot(const State& state);

// CRC-32 (ISO-HDLC, as zlib's crc32) of `bytes`, continuing from `crc`.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace quillmark::shell::journal
