#pragma once
// The page's texts held natively. A script's string is a sequence of UTF-16
// code units in which a lone surrogate is allowed; the shell keeps such a text
// as WTF-8: UTF-8, where a lone surrogate is written like any other code point
// of its value (three bytes, ED A0..BF xx). Every text of the page therefore
// goes there and back unchanged, and a text without lone surrogates is plain
// UTF-8.
//
// Nothing here throws, except for memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::shell {

// How many UTF-16 code units the script sees in `text` (its `length`).
std::uint64_t utf16_length(std::string_view text);

// The byte length of what remains of `text` when its last `units` UTF-16 code
// units are taken away; nothing when `text` is shorter than that, or when the
// cut would split a code point that the script sees as two units (a pair).
std::optional<std::size_t> bytes_without_last_units(std::string_view text, std::uint64_t units);

// Appends the text of `units` (UTF-16 code units, lone surrogates allowed).
void append_code_units(std::string& out, std::span<const char16_t> units);

// Whether `text` holds a lone surrogate.
bool has_lone_surrogate(std::string_view text);

// Whether `text` is WTF-8 as above (UTF-8 that may carry lone surrogates, but
// never a pair written as two lone surrogates).
bool is_page_text(std::string_view text);

// A fingerprint of a text by its UTF-16 code units, which the storage page
// script computes the same way over a script string (storage-journal.js,
// `fingerprint`): the length and two 32-bit hashes, each unit folded in by
// XOR and a multiplication (by 0x01000193 from 0x811C9DC5, by 0x5BD1E995 from
// 0x9747B28C), each hash then mixed by the MurmurHash3 finaliser. Two texts
// that differ have the same fingerprint with a chance of about 2^-64.
struct TextFingerprint {
  std::uint64_t length = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  friend bool operator==(const TextFingerprint&, const TextFingerprint&) = default;
};
TextFingerprint fingerprint(std::string_view text);

// Appends `text` as a quoted string literal that JSON and the script read
// back as exactly the same code units: quote, backslash and control characters
// escaped, U+2028 and U+2029 escaped (so the literal may stand in any script),
// lone surrogates as \uXXXX escapes. Bytes that are not WTF-8 become U+FFFD.
void append_quoted(std::string& out, std::string_view text);

}  // namespace quillmark::shell
