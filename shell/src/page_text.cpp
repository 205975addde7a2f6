/*
 * Converts between the WTF-8 text the shell holds, which is UTF-8 that also admits encoded
 * surrogates, and the UTF-16 view a page script has. A shared decoder reads one code point at a
 * time. On top of it are built the UTF-16 length and trimming counts, a fingerprint taken over
 * UTF-16 units without building them, checks for text a page can take, and a writer of
 * double-quoted string literals. append_code_units goes the other way, from UTF-16 units to WTF-8.
 */
#include "quillmark/shell/page_text.hpp"

namespace quillmark::shell {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point read from `text` at `at`: its value and byte length; a byte
// that starts no sequence of WTF-8 reads as U+FFFD of length 1.
struct Decoded {
  char32_t code_point;
  std::size_t length;
  // valid is false whenever the U+FFFD comes from a bad byte, so a real U+FFFD in the text can be
  // told apart.
  bool valid;
};

// Lead bytes C2–DF, E0–EF and F0–F4 start 2-, 3- and 4-byte sequences. C0, C1, F5 and up, a stray
// continuation byte, or a sequence cut off by the end all read as U+FFFD of length 1. The ED lead
// is not limited, so surrogates decode as valid.
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  if (at + length > text.size()) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0u) != 0x80u) return {kReplacement, 1, false};
    value = (value << 6) | (next & 0x3Fu);
  }
  // least rejects overlong forms, since E0 80 80 gives 0, which is below 0x800. The upper bound
  // rejects F4 90 80 80, which gives 0x110000.
  if (value < least || value > 0x10FFFF) return {kReplacement, 1, false};
  return {value, length, true};
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Encodes any value up to U+10FFFF the UTF-8 way; a surrogate takes 3 bytes.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_unicode_escape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xFu]);
}

}  // namespace

// Counts one unit per lead byte, two for a 4-byte lead, and skips continuation bytes. For example,
// "a", U+20AC and U+1F600 give 1 + 1 + 2 = 4.
std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0u) == 0x80u) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Walks back one character at a time from the end and returns the byte length left after dropping
// that many UTF-16 units. For "a" followed by U+1F600, 2 units give 1. 1 unit gives nullopt
// because it would split the pair, and so does asking for more units than the text has.
std::optional<std::size_t> bytes_without_last_units(std::string_view text, std::uint64_t units) {
  std::size_t end = text.size();
  while (units > 0) {
    if (end == 0) return std::nullopt;
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    const std::uint64_t width = static_cast<unsigned char>(text[start]) >= 0xF0 ? 2 : 1;
    if (width > units) return std::nullopt;  // would split a pair
    units -= width;
    end = start;
  }
  return end;
}

void append_code_units(std::string& out, std::span<const char16_t> units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_code_point(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_code_point(out, unit);  // a lone surrogate keeps its own value
    }
  }
}

namespace {

// Final mixing of each running hash, using alternating xor-shifts and multiplies.
std::uint32_t finalise(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace

// Hashes the UTF-16 units the page would see without building them. ASCII is folded directly, code
// points above U+FFFF are folded as their surrogate pair, and a bad byte is folded as U+FFFD. Two
// hashes with different seeds and multipliers, plus the count of folded units, make up the
// fingerprint.
TextFingerprint fingerprint(std::string_view text) {
  std::uint32_t a = 0x811C9DC5u;
  std::uint32_t b = 0x9747B28Cu;
  std::uint64_t length = 0;
  const auto fold = [&](std::uint32_t unit) {
    a = (a ^ unit) * 0x01000193u;
    b = (b ^ unit) * 0x5BD1E995u;
    ++length;
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      fold(byte);
      ++at;
      continue;
    }
    const Decoded d = decode(text, at);
    if (d.code_point >= 0x10000) {
      fold(0xD800u + ((d.code_point - 0x10000) >> 10));
      fold(0xDC00u + ((d.code_point - 0x10000) & 0x3FFu));
    } else {
      fold(d.code_point);
    }
    at += d.length;
  }
  return {length, finalise(a), finalise(b)};
}

// In WTF-8 a surrogate is ED followed by A0–BF, so any ED whose next byte is 0xA0 or more marks
// one.
bool has_lone_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  return false;
}

// Rejects undecodable bytes and a high surrogate written directly before a low one. A lone
// surrogate, or a high one followed by anything else, is allowed.
bool is_page_text(std::string_view text) {
  bool after_high = false;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      after_high = false;
      ++at;
      continue;
    }
    const Decoded d = decode(text, at);
    if (!d.valid) return false;
    // A high surrogate followed by a low one would be a pair the script sees
    // as one character: it must be written as the four bytes of that character.
    const bool high = d.code_point >= 0xD800 && d.code_point <= 0xDBFF;
    const bool low = d.code_point >= 0xDC00 && d.code_point <= 0xDFFF;
    if (after_high && low) return false;
    after_high = high;
    at += d.length;
  }
  return true;
}

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the bytes not yet copied
  std::size_t at = 0;
  const auto flush = [&](std::size_t until) { out.append(text.substr(plain, until - plain)); };
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++at;  // the common case: copied in one piece later
      continue;
    }
    if (byte >= 0x80) {
      const Decoded d = decode(text, at);
      if (d.valid && !is_surrogate(d.code_point) && d.code_point != 0x2028 && d.code_point != 0x2029) {
        at += d.length;
        continue;
      }
      // Bytes before the special one are copied first, then its replacement is written, and plain
      // moves past it.
      flush(at);
      if (!d.valid)
        append_code_point(out, kReplacement);
      else
        append_unicode_escape(out, static_cast<unsigned>(d.code_point));
      at += d.length;
      plain = at;
      continue;
    }
    flush(at);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: append_unicode_escape(out, byte); break;
    }
    ++at;
    plain = at;
  }
  flush(at);
  out.push_back('"');
}

}  // namespace quillmark::shell
