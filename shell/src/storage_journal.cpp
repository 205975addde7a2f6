/*
 * Reads and writes a journal of one page's storage changes. Each record has a mark, a body length
 * and a CRC-32 over the length and the body, followed by a body of seq, kind byte and
 * kind-specific fields, all little-endian. read_journal checks the header, replays good records
 * with rising seq into a State, skips damaged stretches by scanning for the next mark, and reports
 * status, damaged regions, dropped tail bytes and where appending may resume. State keeps each
 * key's value, UTF-16 length, seq and certainty, plus whether the whole key set is known.
 * encode_snapshot writes the present values back as set records under a fresh header.
 */
#include "quillmark/shell/storage_journal.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <system_error>

#include "quillmark/shell/page_text.hpp"

namespace quillmark::shell::journal {
namespace {

// Low byte first: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

// Reverses put_u32: p[0] is the lowest byte.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t get_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get_u32(p)) | static_cast<std::uint64_t>(get_u32(p + 4)) << 32;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the fields of a body in order; every read checks what is left.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}
  // Each read takes a fixed number of bytes and returns false, without moving, when fewer are
  // left.
  bool u8(std::uint8_t& v) { return take(1, [&](const std::uint8_t* p) { v = *p; }); }
  bool u32(std::uint32_t& v) { return take(4, [&](const std::uint8_t* p) { v = get_u32(p); }); }
  bool u64(std::uint64_t& v) { return take(8, [&](const std::uint8_t* p) { v = get_u64(p); }); }
  bool text(std::size_t length, std::string& v) {
    return take(length, [&](const std::uint8_t* p) { v.assign(reinterpret_cast<const char*>(p), length); });
  }
  // Takes every remaining byte, possibly none, so it cannot fail.
  void rest(std::string& v) { text(body_.size() - at_, v); }
  bool done() const { return at_ == body_.size(); }

 private:
  template <class F>
  bool take(std::size_t n, F f) {
    // Written as a subtraction so that at_ + n cannot overflow; at_ never exceeds the body size.
    if (body_.size() - at_ < n) return false;
    f(body_.data() + at_);
    at_ += n;
    return true;
  }
  std::span<const std::uint8_t> body_;
  std::size_t at_ = 0;
};

std::optional<Change> decode_body(std::span<const std::uint8_t> body) {
  BodyReader in(body);
  Change c;
  std::uint8_t kind = 0;
  // Every body starts with an 8-byte seq and a 1-byte kind.
  if (!in.u64(c.seq) || !in.u8(kind)) return std::nullopt;
  std::uint32_t key_length = 0;
  switch (kind) {
    case 1:
      c.kind = Change::Kind::set;
      // A set is key length, key, then all remaining bytes as the value, which has no length of
      // its own.
      if (!in.u32(key_length) || !in.text(key_length, c.key)) return std::nullopt;
      in.rest(c.text);
      break;
    case 2:
      c.kind = Change::Kind::remove;
      // A remove must end right after its key; trailing bytes reject the record.
      if (!in.u32(key_length) || !in.text(key_length, c.key) || !in.done()) return std::nullopt;
      break;
    case 3:
      c.kind = Change::Kind::clear;
      // A clear has nothing after its kind.
      if (!in.done()) return std::nullopt;
      break;
    case 4:
      c.kind = Change::Kind::splice;
      // A splice is base seq, base length and kept count, then key length, key and the rest as
      // inserted text.
      if (!in.u64(c.base_seq) || !in.u64(c.base_length) || !in.u64(c.kept) || !in.u32(key_length) ||
          !in.text(key_length, c.key))
        return std::nullopt;
      in.rest(c.text);
      break;
    default: return std::nullopt;
  }
  // Key and text must both be page text; remove and clear leave the text empty.
  if (!is_page_text(c.key) || !is_page_text(c.text)) return std::nullopt;
  return c;
}

// The record at `at`, when a whole good one starts there: its change and its
// length in bytes.
struct Found {
  Change change;
  std::size_t length;
};

std::optional<Found> record_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Header: mark, body length, and CRC, three 32-bit fields, with the body right after.
  if (bytes.size() - at < kRecordHeaderSize) return std::nullopt;
  const std::uint8_t* p = bytes.data() + at;
  if (get_u32(p) != kRecordMark) return std::nullopt;
  const std::uint32_t length = get_u32(p + 4);
  // The length is bounded both by kMaxRecordBody and by the bytes left after the header.
  if (length > kMaxRecordBody || bytes.size() - at - kRecordHeaderSize < length) return std::nullopt;
  // The CRC covers the length field and the body but not the mark, so a damaged length fails the
  // check too.
  std::uint32_t crc = crc32(std::span(p + 4, 4));
  crc = crc32(std::span(p + kRecordHeaderSize, length), crc);
  if (crc != get_u32(p + 8)) return std::nullopt;
  auto change = decode_body(std::span(p + kRecordHeaderSize, length));
  // A record that passes its CRC but does not decode counts as not good.
  if (!change) return std::nullopt;
  return Found{std::move(*change), kRecordHeaderSize + length};
}

// The next good record after `from` whose seq is above `after`.
std::optional<std::size_t> next_good(std::span<const std::uint8_t> bytes, std::size_t from, std::uint64_t after) {
  // The mark's bytes in little-endian order, as put_u32 writes it.
  const std::uint8_t mark[4] = {kRecordMark & 0xFF, (kRecordMark >> 8) & 0xFF, (kRecordMark >> 16) & 0xFF,
                                kRecordMark >> 24};
  for (std::size_t at = from; at + kRecordHeaderSize <= bytes.size(); ++at) {
    const auto hit = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), mark, mark + 4);
    if (hit == bytes.end()) return std::nullopt;
    at = static_cast<std::size_t>(hit - bytes.begin());
    // A hit that is not a good record, or whose seq is not above `after`, is passed over, and the
    // search resumes one byte later.
    if (auto found = record_at(bytes, at); found && found->change.seq > after) return at;
  }
  return std::nullopt;
}

// Appends `text` to `value`. A value that ends in a lone high surrogate and a
// text that starts with a lone low one make a pair in the script's string: it
// is written as the one character it is, so that the value stays a page text
// (page_text.hpp) that a snapshot can carry.
void append_joined(std::string& value, std::string_view text) {
  const auto byte = [](std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t end = value.size();
  // Three-byte sequences starting ED A0–AF encode a high surrogate and ED B0–BF a low one.
  // Example: a value ending ED A0 BD gives 0xD000 | 0x20 << 6 | 0x3D = 0xD83D, and a text starting
  // ED B8 80 gives 0xDE00.
  if (end >= 3 && text.size() >= 3 && byte(value, end - 3) == 0xED && (byte(value, end - 2) & 0xF0u) == 0xA0u &&
      byte(text, 0) == 0xED && (byte(text, 1) & 0xF0u) == 0xB0u) {
    const auto unit = [&](std::string_view s, std::size_t at) {
      return static_cast<char16_t>(0xD000u | (byte(s, at + 1) & 0x3Fu) << 6 | (byte(s, at + 2) & 0x3Fu));
    };
    const char16_t pair[2] = {unit(value, end - 3), unit(text, 0)};
    // The high surrogate's three bytes are dropped, the pair is written as one character, and the
    // rest of the text follows.
    value.resize(end - 3);
    append_code_units(value, pair);
    value.append(text.substr(3));
    return;
  }
  value.append(text);
}

bool good_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  // The header is the magic, then a version at offset 8, then at offset 12 a CRC of the twelve
  // bytes before it.
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return false;
  return crc32(bytes.first(12)) == get_u32(bytes.data() + 12);
}

}  // namespace

// ---- state -----------------------------------------------------------------------

void State::put(std::string key, std::optional<std::string> value, std::uint64_t seq) {
  // size_ counts each key's bytes once, plus the bytes of every present value.
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    size_ += key.size();
    it = entries_.emplace(std::move(key), Entry{}).first;
  }
  Entry& e = it->second;
  // A remove keeps the key with no value and length 0, recording that it is certainly absent.
  if (e.value) size_ -= e.value->size();
  e.length = value ? utf16_length(*value) : 0;
  if (value) size_ += value->size();
  e.value = std::move(value);
  e.seq = seq;
  e.certain = true;
  last_seq_ = std::max(last_seq_, seq);
}

Status State::apply(const Change& c) {
  // Copies and reuses the rvalue overload.
  Change copy = c;
  return apply(std::move(copy));
}

Status State::apply(Change&& c) {
  switch (c.kind) {
    case Change::Kind::set: put(std::move(c.key), std::move(c.text), c.seq); return success();
    case Change::Kind::remove: put(std::move(c.key), std::nullopt, c.seq); return success();
    case Change::Kind::clear:
      // Every key is certainly absent from here on, whatever came before.
      entries_.clear();
      size_ = 0;
      // A clear also makes the key set complete.
      complete_ = true;
      last_seq_ = std::max(last_seq_, c.seq);
      return success();
    case Change::Kind::splice: {
      auto it = entries_.find(c.key);
      // Only a key that holds a value can be spliced.
      if (it == entries_.end() || !it->second.value) return failure("a splice of " + c.key + ", which holds no value");
      Entry& e = it->second;
      // Example: "hello" with seq 7 and length 5; a splice with base seq 7, base length 5, kept 3
      // and text "p!" drops the last 2 units and gives "help!", length 5, with the splice's seq.
      if (e.seq != c.base_seq || e.length != c.base_length || c.kept > c.base_length)
        return failure("a splice of " + c.key + " that does not fit its value");
      // Every failure returns before the entry is touched, so a refused splice leaves the value as
      // it was.
      auto keep = bytes_without_last_units(*e.value, c.base_length - c.kept);
      if (!keep) return failure("a splice of " + c.key + " that would split a character");
      size_ -= e.value->size();
      e.value->resize(*keep);
      append_joined(*e.value, c.text);
      size_ += e.value->size();
      e.length = c.kept + utf16_length(c.text);
      e.seq = c.seq;
      // It names the very change the key's value came from: nothing lost in
      // between can have changed the key.
      e.certain = true;
      last_seq_ = std::max(last_seq_, c.seq);
      return success();
    }
  }
  return failure("a change of an unknown kind");
}

// The pointer points into entries_, so a later clear change removes what it points to.
const Entry* State::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// Keys with no value, whether removed or only doubted, are left out.
std::map<std::string, std::string, std::less<>> State::values() const {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [key, entry] : entries_)
    if (entry.value) out.emplace(key, *entry.value);
  return out;
}

// Values stay, but no entry and not the key set are certain any more.
void State::lose_certainty() {
  for (auto& [key, entry] : entries_) entry.certain = false;
  complete_ = false;
}

void State::settle() {
  for (auto& [key, entry] : entries_) entry.certain = true;
  complete_ = true;
}

// May add a key with no value, whose bytes count in size_ like any other key.
void State::doubt(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    size_ += key.size();
    it = entries_.emplace(std::string(key), Entry{}).first;
  }
  it->second.certain = false;
}

// ---- reading ---------------------------------------------------------------------------

std::string_view status_name(Image::Status status) {
  switch (status) {
    case Image::Status::missing: return "missing";
    case Image::Status::empty: return "empty";
    case Image::Status::intact: return "intact";
    case Image::Status::torn_tail: return "torn-tail";
    case Image::Status::damaged: return "damaged";
    case Image::Status::unknown_version: return "unknown-version";
  }
  return "unknown";
}

Image read_journal(std::span<const std::uint8_t> bytes) {
  Image image;
  // Empty input gives status empty with nothing certain.
  if (bytes.empty()) {
    image.status = Image::Status::empty;
    image.state.lose_certainty();
    return image;
  }
  bool damaged = false;
  std::size_t at = 0;
  if (good_header(bytes)) {
    image.version = get_u32(bytes.data() + 8);
    // A header of another version stops reading: no record is replayed.
    if (image.version != kFormatVersion) {
      image.status = Image::Status::unknown_version;
      image.state.lose_certainty();
      return image;
    }
    at = kHeaderSize;
  } else {
    // Whatever the header was, the records may still be read.
    damaged = true;
    // A bad header counts as one damaged region, and records are scanned from offset 0.
    image.damaged_regions = 1;
    image.state.lose_certainty();
  }
  std::size_t good_end = at;
  while (at < bytes.size()) {
    auto found = record_at(bytes, at);
    // A good record is applied only if its seq is above the last applied one; an older or repeated
    // seq is handled like damage.
    if (found && found->change.seq > image.state.last_seq()) {
      if (!image.state.apply(std::move(found->change))) {
        // A good record whose base is gone: the key's chain broke in damage
        // already counted, or in a record this reader never saw.
        damaged = true;
        // The key can still be read here: only set and remove move out of the change, and neither
        // ever fails.
        image.state.doubt(found->change.key);
      }
      at += found->length;
      good_end = at;
      continue;
    }
    // The scan resumes one byte past the failed position, looking for a good record above the last
    // applied seq.
    auto next = next_good(bytes, at + 1, image.state.last_seq());
    if (!next) {
      // When no later good record exists, the rest counts as dropped bytes; with no other damage
      // the status is torn_tail.
      image.dropped_bytes = bytes.size() - at;  // a torn last record
      break;
    }
    damaged = true;
    ++image.damaged_regions;
    // Changes in a skipped region may be lost, so all certainty is dropped; later records restore
    // it key by key.
    image.state.lose_certainty();
    at = *next;
  }
  if (damaged) {
    image.status = Image::Status::damaged;
  } else {
    image.status = image.dropped_bytes > 0 ? Image::Status::torn_tail : Image::Status::intact;
    // append_at is set only without damage: at the end of the last good record, so a torn tail
    // gets overwritten.
    image.append_at = good_end;
  }
  return image;
}

Result<Image> read_journal_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // An error while checking existence is a failure; a file that simply is not there is not.
    if (ec) return Failure{"the storage journal " + path.string() + " cannot be read: " + ec.message(), ec};
    // No journal says nothing of any key: the engine's storage is all there is.
    Image image;
    image.state.lose_certainty();
    return image;
  }
  // The size is taken once; gcount below trims the buffer when fewer bytes arrive.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Failure{"the storage journal " + path.string() + " cannot be read: " + ec.message(), ec};
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("the storage journal " + path.string() + " cannot be opened");
  std::vector<std::uint8_t> bytes;
  try {
    // One read of the whole file. The stream's buffer throws on a read error
    // (std::ios_base::failure, of either ABI), whatever its exception mask.
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  } catch (const std::bad_alloc&) {
    // Allocation failure propagates instead of becoming a read failure.
    throw;
  } catch (const std::exception& e) {
    return failure("the storage journal " + path.string() + " cannot be read: " + e.what());
  }
  // Read errors that did not throw show up in bad().
  if (in.bad()) return failure("the storage journal " + path.string() + " cannot be read");
  return read_journal(bytes);
}

// ---- writing ----------------------------------------------------------------------------

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // zlib takes at most 4 GiB at a time; records are far smaller.
  return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Magic, version, then a CRC of both, as good_header checks.
std::string encode_header() {
  std::string out(kMagic);
  put_u32(out, kFormatVersion);
  put_u32(out, crc32(bytes_of(out)));
  return out;
}

// Length and CRC start as zero placeholders and are filled once the body is written; the kind byte
// is the enum's value and has to match decode_body's 1 to 4.
void encode_record(std::string& out, const Change& c) {
  const std::size_t start = out.size();
  put_u32(out, kRecordMark);
  put_u32(out, 0);  // length, below
  put_u32(out, 0);  // CRC, below
  put_u64(out, c.seq);
  out.push_back(static_cast<char>(c.kind));
  switch (c.kind) {
    case Change::Kind::set:
    case Change::Kind::remove:
      put_u32(out, static_cast<std::uint32_t>(c.key.size()));
      out += c.key;
      // Only a set writes text: a remove ends after its key.
      if (c.kind == Change::Kind::set) out += c.text;
      break;
    case Change::Kind::clear: break;
    case Change::Kind::splice:
      put_u64(out, c.base_seq);
      put_u64(out, c.base_length);
      put_u64(out, c.kept);
      put_u32(out, static_cast<std::uint32_t>(c.key.size()));
      out += c.key;
      out += c.text;
      break;
  }
  // The length excludes the three 32-bit header fields.
  const auto length = static_cast<std::uint32_t>(out.size() - start - kRecordHeaderSize);
  std::string field;
  put_u32(field, length);
  out.replace(start + 4, 4, field);
  // CRC over the length field, then the body, in the same order as record_at.
  std::uint32_t crc = crc32(bytes_of(field));
  crc = crc32(bytes_of(std::string_view(out).substr(start + kRecordHeaderSize)), crc);
  field.clear();
  put_u32(field, crc);
  out.replace(start + 8, 4, field);
}

std::string encode_snapshot(const State& state) {
  // Present values only, sorted by seq, so replay applies them in their original order.
  std::vector<std::pair<std::uint64_t, const std::pair<const std::string, Entry>*>> order;
  for (const auto& item : state.entries())
    if (item.second.value) order.emplace_back(item.second.seq, &item);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = encode_header();
  // Room for every key and value plus about 40 bytes of record fields each.
  out.reserve(out.size() + state.size() + order.size() * 40);
  std::uint64_t last = 0;
  for (const auto& [seq, item] : order) {
    // Two keys of one seq cannot come from changes, but the seq must grow.
    last = std::max(seq, last + 1);
    // A snapshot holds only set records: no removes, clears or splices, and no certainty flags.
    Change set{.kind = Change::Kind::set, .seq = last, .key = item->first, .text = *item->second.value};
    encode_record(out, set);
  }
  return out;
}

}  // namespace quillmark::shell::journal
