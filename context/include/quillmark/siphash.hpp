#pragma once
// SipHash-c-d, one generic template for every round count and both output
// widths (64 and 128 bits). The asset index uses SipHash-1-3 with 128-bit
// output; the 2-4 instances exist so the template can be checked against the
// published SipHash-2-4 test vectors.
//
// Keys and messages are read little-endian, as in the reference definition.
// Everything here is constexpr and allocation-free.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <string_view>

namespace quillmark {

struct SipHash128 {
  std::uint64_t h1;  // first output word (bytes 0..7 of the 16-byte digest)
  std::uint64_t h2;  // second output word (bytes 8..15)
  friend constexpr bool operator==(const SipHash128&, const SipHash128&) = default;
};

namespace siphash_detail {

struct State {
  std::uint64_t v0, v1, v2, v3;

  constexpr void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int Rounds>
  constexpr void rounds() noexcept {
    for (int i = 0; i < Rounds; ++i) round();
  }

  constexpr std::uint64_t word() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Reads n <= 8 bytes as a little-endian word.
constexpr std::uint64_t load_le64(const unsigned char* p, std::size_t n) noexcept {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little && n == 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{p[i]} << (8 * i);
  return w;
}

// Runs initialisation and compression; leaves the state ready for the first
// finalisation. `wide` selects the 128-bit variant's domain separation.
template <int C>
constexpr State absorb(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t size,
                       bool wide) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  const std::size_t whole = size - size % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = load_le64(data + at, 8);
    s.v3 ^= m;
    s.template rounds<C>();
    s.v0 ^= m;
  }
  const std::uint64_t last = (std::uint64_t{size & 0xff} << 56) | load_le64(data + whole, size % 8);
  s.v3 ^= last;
  s.template rounds<C>();
  s.v0 ^= last;
  return s;
}

inline const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace siphash_detail

// SipHash-C-D with 64-bit output over `size` bytes at `data`, key (k0, k1).
template <int C, int D>
constexpr std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                                  std::size_t size) noexcept {
  auto s = siphash_detail::absorb<C>(k0, k1, data, size, false);
  s.v2 ^= 0xff;
  s.template rounds<D>();
  return s.word();
}

// SipHash-C-D with 128-bit output over `size` bytes at `data`, key (k0, k1).
template <int C, int D>
constexpr SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                                std::size_t size) noexcept {
  auto s = siphash_detail::absorb<C>(k0, k1, data, size, true);
  s.v2 ^= 0xee;
  s.template rounds<D>();
  const std::uint64_t h1 = s.word();
  s.v1 ^= 0xdd;
  s.template rounds<D>();
  return {h1, s.word()};
}

template <int C, int D>
inline std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return siphash64<C, D>(k0, k1, siphash_detail::bytes_of(bytes), bytes.size());
}

template <int C, int D>
inline SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return siphash128<C, D>(k0, k1, siphash_detail::bytes_of(bytes), bytes.size());
}

}  // namespace quillmark
