#pragma once
// The invoke key: a secret of one start that every bridge request carries.
// 16 bytes from the system's random source, written in Z85 (the ZeroMQ
// Base-85 encoding: every 4 bytes, read big-endian, become 5 characters of
// its alphabet), so 20 characters.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::shell {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

inline constexpr std::size_t kInvokeKeyBytes = 16;
inline constexpr std::size_t kInvokeKeyLength = 20;

// Z85 text of `bytes`; nothing when their count is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// The bytes of Z85 `text`; nothing when its length is not a multiple of 5, it
// holds a character outside the alphabet, or a group exceeds 32 bits.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

// A fresh key: 16 bytes from the system's random source, in Z85. Throws
// quillmark::Error when the random source cannot be read.
std::string draw_invoke_key();

// Whether `offered` equals `key`, compared in time that does not depend on
// where they differ.
bool same_invoke_key(std::string_view offered, std::string_view key);

}  // namespace quillmark::shell
