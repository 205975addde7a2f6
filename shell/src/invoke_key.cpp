/*
 * Creates and checks the invoke key. draw_invoke_key fills kInvokeKeyBytes random bytes and
 * returns them as Z85 text. z85_encode and z85_decode convert between bytes and that base-85 text,
 * four bytes to five characters. same_invoke_key compares an offered text with the key in a time
 * that depends on the key's length, not on where the two texts first differ.
 */
#include "quillmark/shell/invoke_key.hpp"

#include <random>

#include "quillmark/error.hpp"

namespace quillmark::shell {

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  // Z85 works only on whole 4-byte groups, so 8 bytes give 10 characters and 6 bytes give nothing.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t value = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                          (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
    char group[5];
    // The group is filled from its last character, so the most significant base-85 digit comes
    // first.
    for (int i = 4; i >= 0; --i) {
      group[i] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (std::size_t at = 0; at < text.size(); at += 5) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      auto digit = kZ85Alphabet.find(text[at + i]);
      if (digit == std::string_view::npos) return std::nullopt;
      value = value * 85 + digit;
    }
    // Five digits can reach 85^5 - 1, which is more than 32 bits hold, so such a group is refused
    // instead of wrapping.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

std::string draw_invoke_key() {
  std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
  try {
    // The kernel's random source on Linux; the platform's default (the
    // system's cryptographic generator) elsewhere.
#if defined(__linux__)
    std::random_device source("/dev/urandom");
#else
    std::random_device source;
#endif
    // The 4-byte steps, and the value that z85_encode must return below, need kInvokeKeyBytes to
    // be a multiple of 4. Each 32-bit draw is stored low byte first.
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
      const std::uint32_t word = source();
      for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
  } catch (const std::exception& e) {
    throw Error(std::string("the system's random source cannot be read: ") + e.what());
  }
  return *z85_encode(bytes);
}

bool same_invoke_key(std::string_view offered, std::string_view key) {
  // A length mismatch is folded into difference instead of returning early. The loop always runs
  // key.size() times and reads '\0' past the end of a shorter offer, so the run time does not show
  // where the texts differ.
  unsigned difference = offered.size() == key.size() ? 0u : 1u;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char o = i < offered.size() ? offered[i] : '\0';
    difference |= static_cast<unsigned>(static_cast<unsigned char>(o) ^ static_cast<unsigned char>(key[i]));
  }
  return difference == 0;
}

}  // namespace quillmark::shell
