#pragma once
// Equality of two texts, compared a word at a time in place. The grant check
// and the asset lookup compare short texts (labels, keys) on every call, where
// a call to memcmp costs more than the comparison itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmark {

namespace equal_text_detail {
template <class Word>
Word load(const char* at) noexcept {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
}  // namespace equal_text_detail

inline bool equal_text(std::string_view a, std::string_view b) noexcept {
  using equal_text_detail::load;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8)
      if (load<std::uint64_t>(x + at) != load<std::uint64_t>(y + at)) return false;
    // The last word overlaps bytes already found equal when n is not a
    // multiple of 8.
    return load<std::uint64_t>(x + n - 8) == load<std::uint64_t>(y + n - 8);
  }
  if (n >= 4)
    return load<std::uint32_t>(x) == load<std::uint32_t>(y) && load<std::uint32_t>(x + n - 4) == load<std::uint32_t>(y + n - 4);
  for (std::size_t at = 0; at < n; ++at)
    if (x[at] != y[at]) return false;
  return true;
}

}  // namespace quillmark
